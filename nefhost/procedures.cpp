/*
 * Carries out the work on an opened RAW file: finding which setting codes the SDK accepts,
 * computing an automatic white balance, or developing to raw RGB. It all goes through an Sdk that
 * has been started, and a refused step throws Failure, except while probing codes, where a refusal
 * is an answer. Both developing paths apply their settings first, then read the image info, change
 * it, write it back and read it again. The buffer is sized from that second read, so it follows
 * what the SDK settled on rather than what was asked for.
 */
#include "procedures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string_view>

#include "messages.h"
#include "numbers.h"

namespace nefhost {
namespace {

constexpr double kAnalysisTarget = 64;
constexpr double kPreviewTarget = 2048;
constexpr std::uint32_t kMaxDevelopSide = 32767;

// Candidates are probed in this order, which is also their order in the printed list, after
// kAsShotCode.
constexpr std::uint32_t kWhiteBalanceCandidates[] = {4096, 256, 512, 514, 513, 1280};
constexpr std::uint32_t kNoiseReductionCandidates[] = {0, 4, 2, 3};
constexpr std::uint32_t kActiveDLightingCandidates[] = {2, 3, 4, 5, 6, 7};

void print_line(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  // Standard output is fully buffered on a pipe; the flush hands the line over before the session
  // is closed. A failure in finish can therefore still follow a printed result.
  std::fflush(stdout);
}

std::string json_codes(const std::vector<std::uint32_t>& codes) {
  std::string text = "[";
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (i) text += ',';
    text += std::to_string(codes[i]);
  }
  return text + "]";
}

std::string size_line(std::uint32_t width, std::uint32_t height) {
  return "{\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height) + "}";
}

// Asks twice with the same record: the first call has a null pointer at offset 16 and yields the
// count at offset 8, the second fills the array that the pointer then names.
std::vector<std::uint32_t> picture_controls(const Sdk& sdk) {
  std::vector<std::uint32_t> result{kAsShotCode};
  Record<24> list;
  list.put_u32(4, sdk.image_handle());
  check_sdk_status(sdk.call(selector::kPictureControlList, list.data()), step::kPictureControlList);
  std::vector<std::uint32_t> codes(list.u32(8), 0);
  list.put_u32(8, 0);
  list.put_ptr(16, codes.data());
  check_sdk_status(sdk.call(selector::kPictureControlList, list.data()), step::kPictureControlList);
  // The second count may differ from the first, and only the slots allocated from the first may be
  // read: with 3 and then 5, three codes are taken.
  std::size_t reported = std::min<std::size_t>(list.u32(8), codes.size());
  for (std::size_t i = 0; i < reported; ++i) {
    // kAsShotCode already heads the list, so a reported one would appear twice.
    if (codes[i] != kAsShotCode) result.push_back(codes[i]);
  }
  return result;
}

// A probe that the SDK refuses only means the code is not offered for this file.
template <typename Setter>
std::vector<std::uint32_t> offered_codes(const Sdk& sdk, const auto& candidates, Setter set) {
  std::vector<std::uint32_t> result{kAsShotCode};
  for (std::uint32_t code : candidates) {
    // Resets what the previous probe changed, so each code is tried from the same starting point.
    // Unlike a refused code, a refused reset throws.
    sdk.apply_shot_settings();
    if (set(code) == 0) result.push_back(code);
  }
  return result;
}

void set_size(ImageInfo& info, Size size) {
  info.put_u32(info_field::kWidth, size.width);
  info.put_u32(info_field::kHeight, size.height);
}

// The info must be the one read back after the last write, and the buffer must match its size and
// depth and stay within 32 bits of length.
void develop(const Sdk& sdk, const ImageInfo& info, std::vector<std::uint8_t>& buffer, std::string_view step) {
  Record<56> record;
  record.put_u32(4, sdk.image_handle());
  record.put_i32(12, 0);
  record.put_i32(16, 0);
  record.put_i32(20, static_cast<std::int32_t>(info.u32(info_field::kWidth)));
  record.put_i32(24, static_cast<std::int32_t>(info.u32(info_field::kHeight)));
  record.put_u32(28, static_cast<std::uint32_t>(buffer.size()));
  record.put_ptr(32, buffer.data());
  check_sdk_status(sdk.call(selector::kDevelop, record.data()), step);
  // The length field is checked again after the call: a 640 by 480 image at one byte per sample
  // must still show 921600.
  if (record.u32(28) != buffer.size()) throw Failure(msg::kLengthMismatch);
}

void write_output(const std::string& path, const std::vector<std::uint8_t>& pixels) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) throw Failure(msg::kCannotCreateOutput);
  std::size_t written = std::fwrite(pixels.data(), 1, pixels.size(), out);
  // Closing writes out what is still buffered, so a full disk may show up only here. It is done
  // even after a short write, to release the file.
  bool closed = std::fclose(out) == 0;
  if (written != pixels.size() || !closed) throw Failure(msg::kCannotSaveOutput);
}

}  // namespace

Size scale_to_target(std::uint32_t width, std::uint32_t height, double target) {
  // For 8192 by 5464 and a target of 64 the factor is 0.0078125, giving 64 by 42. For 100 by 1 and
  // a target of 2048 the limit of 0.5 applies, giving 50 by 1.
  double factor = std::min(0.5, target / static_cast<double>(std::max(width, height)));
  auto side = [factor](std::uint32_t v) {
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(static_cast<double>(v) * factor));
  };
  return {side(width), side(height)};
}

void run_info(const Sdk& sdk) {
  ImageInfo info = sdk.read_image_info(step::kImageInfo);
  std::uint32_t caps = sdk.capabilities();
  // A missing capability yields a list with just the as-shot code, not an empty one.
  std::vector<std::uint32_t> none{kAsShotCode};

  auto pictures = caps & capability::kPictureControl ? picture_controls(sdk) : none;
  auto balances = caps & capability::kWhiteBalance
                      ? offered_codes(sdk, kWhiteBalanceCandidates, [&](auto c) { return sdk.set_white_balance(c); })
                      : none;
  auto noise = caps & capability::kNoiseReduction
                   ? offered_codes(sdk, kNoiseReductionCandidates, [&](auto c) { return sdk.set_noise_reduction(c); })
                   : none;
  auto lighting = caps & capability::kActiveDLighting
                      ? offered_codes(sdk, kActiveDLightingCandidates,
                                      [&](auto c) { return sdk.set_active_d_lighting(c); })
                      : none;

  print_line(std::string("{\"exposure\":") + (caps & capability::kExposure ? "true" : "false") +
             ",\"pictureControls\":" + json_codes(pictures) + ",\"whiteBalances\":" + json_codes(balances) +
             ",\"noiseReductions\":" + json_codes(noise) + ",\"activeDLightings\":" + json_codes(lighting) +
             ",\"width\":" + std::to_string(info.u32(info_field::kWidth)) +
             ",\"height\":" + std::to_string(info.u32(info_field::kHeight)) + "}");
}

void run_auto_white_balance(const Sdk& sdk) {
  check_sdk_status(sdk.set_white_balance(kAutoWhiteBalanceCode), step::kAutoWhiteBalance);
  if (sdk.capabilities() & capability::kQuality) {
    check_sdk_status(sdk.set_code(param::kQuality, 3), step::kWbQuality);
  }

  ImageInfo info = sdk.read_image_info(step::kWbImageInfo);
  std::uint32_t width = info.u32(info_field::kWidth);
  std::uint32_t height = info.u32(info_field::kHeight);
  // Checked before scaling, which would turn a zero side into 1 and hide the fault.
  if (width == 0 || height == 0) throw Failure(msg::kWbZeroSize);
  set_size(info, scale_to_target(width, height, kAnalysisTarget));
  info.put_u32(info_field::kBytesPerSample, 1);
  sdk.write_image_info(info, step::kWbWriteSize);
  info = sdk.read_image_info(step::kWbReadBack);
  width = info.u32(info_field::kWidth);
  height = info.u32(info_field::kHeight);
  // These limits also keep the analysis buffer to at most 64 * 64 * 3 = 12288 bytes.
  if (width > kAnalysisTarget || height > kAnalysisTarget || info.u32(info_field::kColourFormat) != kColourFormatRgb) {
    throw Failure(msg::kWbBadFormat);
  }

  // Only makes the SDK compute its white balance; the pixels are not used.
  std::vector<std::uint8_t> analysis(std::size_t{width} * height * 3, 0);
  develop(sdk, info, analysis, step::kWbDevelop);

  Record<24> balance;
  check_sdk_status(sdk.param_call(selector::kGetParameter, param::kWhiteBalance, balance), step::kWbTemperature);
  std::int32_t temperature = balance.i32(8);
  Record<16> tint_value;
  check_sdk_status(sdk.param_call(selector::kGetParameter, param::kTint, tint_value), step::kWbTint);
  double tint = tint_value.f64(8);
  // NaN compares false with everything, so the range test alone would let it through into the JSON
  // line.
  if (temperature <= 0 || temperature > 50000 || !std::isfinite(tint) || std::fabs(tint) > 12) {
    throw Failure(msg::kWbBadResult);
  }

  char tint_text[32];
  // Seventeen significant digits let the reader recover the same double; the longest such text is
  // 24 characters, which fits.
  std::snprintf(tint_text, sizeof tint_text, "%.17g", tint);
  print_line("{\"colorTemperature\":" + std::to_string(temperature) + ",\"tint\":" + tint_text + "}");
}

// Reads up to args[9], so it relies on run having checked that argc is 10.
void run_render(const Sdk& sdk, const std::vector<std::string>& args) {
  const bool preview = args[1] == "preview";
  const std::uint32_t bytes_per_sample = args[1] == "render16" ? 2 : 1;

  double exposure = read_double(args[5]);
  // The finite test is needed because NaN passes both comparisons; -5 and 5 themselves are
  // allowed.
  if (!std::isfinite(exposure) || exposure < -5 || exposure > 5) throw Failure(msg::kExposureOutOfRange);
  if (sdk.capabilities() & capability::kQuality) {
    check_sdk_status(sdk.set_code(param::kQuality, preview ? 3 : 1), step::kQuality);
  }
  // Zero makes no SDK call, just as kAsShotCode does for the settings below.
  if (exposure != 0) {
    Record<16> value;
    value.put_f64(8, exposure);
    check_sdk_status(sdk.param_call(selector::kSetParameter, param::kExposure, value), step::kExposure);
  }
  // Each position is read just before its setting is applied.
  if (std::uint32_t code = read_code(args[6]); code != kAsShotCode) {
    check_sdk_status(sdk.set_white_balance(code), step::kWhiteBalance);
  }
  if (std::uint32_t code = read_code(args[7]); code != kAsShotCode) {
    Record<496> value;
    value.put_u32(4, code);
    value.put_u8(8, 1);
    value.put_f64(16, 0.0);
    check_sdk_status(sdk.param_call(selector::kSetParameter, param::kPictureControl, value), step::kPictureControl);
  }
  if (std::uint32_t code = read_code(args[8]); code != kAsShotCode) {
    check_sdk_status(sdk.set_noise_reduction(code), step::kNoiseReduction);
  }
  if (std::uint32_t code = read_code(args[9]); code != kAsShotCode) {
    check_sdk_status(sdk.set_active_d_lighting(code), step::kActiveDLighting);
  }

  const std::string& profile = args[4];
  // start measured only the folder part, so the whole path is checked here, before put_text would
  // throw with a text of its own.
  if (profile.size() >= kTextFieldSize) throw Failure(msg::kProfilePathTooLong);
  Record<272> output_profile;
  output_profile.put_u32(4, sdk.image_handle());
  output_profile.put_u32(8, 0);
  output_profile.put_text(12, profile);
  check_sdk_status(sdk.call(selector::kOutputProfile, output_profile.data()), step::kOutputProfile);

  ImageInfo info = sdk.read_image_info(step::kImageInfo);
  // Only a preview is scaled; the other modes keep the size the SDK reports.
  if (preview) {
    set_size(info, scale_to_target(info.u32(info_field::kWidth), info.u32(info_field::kHeight), kPreviewTarget));
  }
  info.put_u32(info_field::kBytesPerSample, bytes_per_sample);
  sdk.write_image_info(info, step::kDepth);
  info = sdk.read_image_info(step::kImageInfo);

  // An accepted write does not prove the depth was taken over, and the buffer size below depends
  // on it.
  if (info.u32(info_field::kBytesPerSample) != bytes_per_sample) throw Failure(msg::kDepthRefused);
  const std::uint32_t width = info.u32(info_field::kWidth);
  const std::uint32_t height = info.u32(info_field::kHeight);
  if (width > kMaxDevelopSide || height > kMaxDevelopSide || info.u32(info_field::kColourFormat) != kColourFormatRgb) {
    throw Failure(msg::kUnsupportedImage);
  }

  // The develop record carries the buffer size in 32 bits; a larger 16-bit
  // image could not be described to the SDK truthfully.
  const std::uint64_t size = std::uint64_t{width} * height * 3 * bytes_per_sample;
  // At 32767 by 32767, which passes the side limit, 8-bit output needs 3221028867 bytes and fits,
  // while 16-bit output needs 6442057734 and is refused.
  if (size > std::numeric_limits<std::uint32_t>::max()) throw Failure(msg::kUnsupportedImage);
  std::vector<std::uint8_t> pixels(size, 0);
  develop(sdk, info, pixels, step::kDevelop);
  write_output(args[3], pixels);
  // Printed after the file has been closed successfully, so a size line means the output was
  // written in full.
  print_line(size_line(width, height));
}

}  // namespace nefhost
