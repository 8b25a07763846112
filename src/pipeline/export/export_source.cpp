/*
 * Reads an export's source once and answers from its bytes which ICC profile describes the pixels,
 * how they are oriented and what they are. classify_colour picks a reader for the container; a
 * profile it finds must pass validate_rgb_profile, and without one the Exif colour tag can still
 * refuse the file. An ExportSource keeps the first answer to each question, failures included.
 * HEIF pixels come from one of two decodes here, other formats from decode_image.
 */
#include "pipeline/export/export_source.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "core/paths.h"
#include "pipeline/colour/color_profiles.h"
#include "pipeline/colour/lcms_library.h"
#include "core/file_kinds.h"
#include "container/containers.h"
#include "container/exif_orientation.h"
#include "container/heif_file.h"
#include "pipeline/codecs/decode.h"
#include "pipeline/export/encoders.h"
#include "container/exif.h"
#include "container/exif_tags.h"
#include "container/format.h"
#include "pipeline/codecs/jpeg_codec.h"
#include "pipeline/image/layouts.h"
#include "pipeline/image/limits.h"
#include "pipeline/raw/raw.h"
#include "pipeline/codecs/tiff_codec.h"

namespace quorvel::pipeline {

namespace {

constexpr const char* kInvalidProfile = "ICCプロファイルが不正です: ";
constexpr const char* kNotRgbProfile = "RGB以外のICCプロファイルには対応していません。";

Failure heif_code_failure(const heif_error& e) {
  return fail("HEIFの色情報を取得できません（コード" + std::to_string(static_cast<int>(e.code)) + "）。");
}

Result<std::string> raw_heif_profile(heif_image_handle* handle) {
  const HeifLibrary& lib = heif();
  std::string icc(lib.heif_image_handle_get_raw_color_profile_size(handle), '\0');
  heif_error e = lib.heif_image_handle_get_raw_color_profile(handle, icc.data());
  if (e.code != heif_error_Ok) return heif_code_failure(e);
  return icc;
}

// A file that libheif cannot open fails with the library's own text, as
// opening it for decoding would.
Result<std::optional<std::string>> heif_profile(std::string_view bytes) {
  const auto [context, primary] = QV_TRY(open_heif_primary(bytes));
  const HeifLibrary& lib = heif();
  heif_image_handle* handle = primary.get();
  const bool has_raw = lib.heif_image_handle_get_raw_color_profile_size(handle) > 0;
  heif_color_profile_nclx* nclx_raw = nullptr;
  heif_error e = lib.heif_image_handle_get_nclx_color_profile(handle, &nclx_raw);
  // Takes ownership before the error code is looked at, so each return below frees the nclx
  // record.
  HeifPtr<heif_color_profile_nclx> nclx(nclx_raw);
  // A missing nclx record is no error if an embedded profile can settle the colour alone; with
  // neither, the function fails rather than assume sRGB.
  if (e.code == heif_error_Color_profile_does_not_exist) {
    if (has_raw) return std::optional<std::string>(QV_TRY(raw_heif_profile(handle)));
    return fail("HEIFの色空間を特定できません。");
  }
  if (e.code != heif_error_Ok) return heif_code_failure(e);
  if (!nclx) return fail("HEIFの色情報が不正です。");
  const int p = static_cast<int>(nclx->color_primaries), t = static_cast<int>(nclx->transfer_characteristics);
  // Stands before the embedded profile is used, so transfer codes 16 and 18 are refused even in a
  // file that carries an ICC profile.
  if (t == 16 || t == 18) return fail("HDR HEIFの高品質JPEG書き出しには対応していません。");
  if (has_raw) return std::optional<std::string>(QV_TRY(raw_heif_profile(handle)));
  // Without an embedded profile only transfer 13 with primaries 1 or 12 has a ready-made one. Any
  // other pair, such as primaries 9 with transfer 1, is refused.
  if (t == 13 && p == 1) return std::optional<std::string>(QV_TRY(srgb_profile()));
  if (t == 13 && p == 12) return std::optional<std::string>(QV_TRY(display_p3_profile()));
  return fail("このHEIFの色空間には高品質JPEG書き出しが未対応です（原色" + std::to_string(p) + "・伝達" +
              std::to_string(t) + "）。");
}

// read_jpeg_header is called for its failure alone: the value is dropped, but a header it refuses
// ends the function before a profile is sought.
Result<std::optional<std::string>> jpeg_profile(std::string_view bytes) {
  const JpegFile file = QV_TRY(JpegFile::parse_headers(bytes));
  (void)QV_TRY(read_jpeg_header(bytes));
  // A frame header starts with one byte of precision, two of height and two of width, so the
  // component count is at offset 5. Four components are refused even when a profile is present.
  for (const auto& s : file.segments())
    if (JpegFile::is_frame_marker(s.marker) && s.contents.size() >= 6 && static_cast<std::uint8_t>(s.contents[5]) == 4)
      return fail("CMYK JPEGの高品質JPEG書き出しには対応していません。");
  return file.read_icc_profile(DamagedProfile::fails);
}

// The chunks have a fixed precedence: cICP can only refuse, iCCP supplies the profile, sRGB ends
// the search, and gAMA and cHRM are compared only after that. An empty optional means no profile
// was found and nothing spoke against sRGB.
Result<std::optional<std::string>> png_profile(std::string_view bytes) {
  const PngFile file = QV_TRY(PngFile::parse(bytes));
  if (const PngChunk* cicp = file.find("cICP"); cicp && cicp->data != std::string_view("\x01\x0D\x00\x01", 4))
    return fail("このPNGの色空間には対応していません。");
  const PngChunk* iccp = nullptr;
  for (const auto& c : file.chunks()) {
    if (c.type != "iCCP") continue;
    if (iccp) return fail("PNGのICCが重複しています。");
    iccp = &c;
  }
  if (iccp) {
    const std::string_view data = iccp->data;
    const auto name_end = data.find('\0');
    if (name_end == std::string_view::npos) return fail("PNGのICC名が不正です。");
    // The name takes 1 to 79 bytes, followed by a zero byte, a compression method of 0 and at
    // least one byte of data. With the name "abc", name_end is 3, the method is data[4] and the
    // stream starts at 5, so 6 bytes are the minimum.
    if (name_end == 0 || name_end > 79 || name_end + 1 >= data.size() || data[name_end + 1] != 0 ||
        name_end + 2 >= data.size())
      return fail("PNGのICCヘッダーが不正です。");
    auto profile = inflate_icc_profile(data.substr(name_end + 2));
    if (!profile) return fail("PNGのICC圧縮データが不正です。");
    return std::optional<std::string>(std::move(*profile));
  }
  if (file.find("sRGB")) return std::optional<std::string>();
  // The accepted bytes are the big-endian number 45455, which is 1/2.2 times 100000, rounded. A
  // file without gAMA passes.
  if (const PngChunk* gama = file.find("gAMA"); gama && gama->data != std::string_view("\x00\x00\xB1\x8F", 4))
    return fail("sRGB以外のPNGガンマにはICCプロファイルが必要です。");
  static constexpr std::uint32_t kSrgbChromaticities[8] = {31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000};
  // cHRM stores eight big-endian 32-bit numbers, so the table is spelled out as 32 bytes: 31270
  // becomes 00 00 7A 26. The match must be exact.
  if (const PngChunk* chrm = file.find("cHRM")) {
    std::string expected;
    for (auto v : kSrgbChromaticities)
      for (int shift = 24; shift >= 0; shift -= 8) expected.push_back(static_cast<char>((v >> shift) & 0xFF));
    if (chrm->data != expected) return fail("sRGB以外のPNG原色にはICCプロファイルが必要です。");
  }
  return std::optional<std::string>();
}

Result<std::optional<std::string>> webp_profile(std::string_view bytes) {
  const WebpFile file = QV_TRY(WebpFile::parse(bytes));
  // A chunk without data still comes back as a present but empty profile, which
  // validate_rgb_profile refuses; only a missing chunk means none.
  if (const WebpChunk* iccp = file.find("ICCP")) return std::optional<std::string>(iccp->data);
  return std::optional<std::string>();
}

// The refusals come before the profile is looked at, so an embedded ICC profile does not make a
// CMYK or deeper than 16-bit TIFF acceptable.
Result<std::optional<std::string>> tiff_profile(std::string_view bytes) {
  const TiffDirectory d = QV_TRY(read_tiff_directory(bytes));
  if (d.bits_per_sample > 16) return fail("浮動小数点・HDR TIFFの高品質JPEG書き出しには対応していません。");
  if (d.photometric == 5) return fail("CMYK TIFFの高品質JPEG書き出しには対応していません。");
  if (d.icc.empty()) return std::optional<std::string>();
  return std::optional<std::string>(d.icc);
}

// Formats the image library recognises by their first bytes but that the
// JPEG road does not take.
bool is_other_image_format(std::string_view b) {
  auto starts = [&](std::string_view sig) { return b.substr(0, sig.size()) == sig; };
  // The signature that begins with a zero byte needs its explicit length: as a plain literal it
  // would become an empty view, which matches every file.
  if (starts("GIF87a") || starts("GIF89a") || starts("BM") || starts(std::string_view("\0\0\1\0", 4)) ||
      starts("DDS ") || starts("#?RADIANCE") || starts("#?RGBE") || starts("\x76\x2f\x31\x01") || starts("farbfeld") ||
      starts("qoif"))
    return true;
  return b.size() >= 2 && b[0] == 'P' && b[1] >= '1' && b[1] <= '7';
}

// Asked only when no profile was found. Missing or unparsable Exif, or a ColorSpace that is absent
// or not readable as unsigned, lets the file pass; a readable value other than 1, such as 65535,
// refuses it.
Status exif_colour_check(std::string_view bytes) {
  auto tiff = exif_from_container(bytes);
  if (!tiff) return {};
  auto exif = parse_exif(*tiff);
  if (!exif) return {};
  const ExifField* field = exif->find(ExifIfd::exif, exif_tag::kColorSpace);
  if (!field) field = exif->find(ExifIfd::primary, exif_tag::kColorSpace);
  if (!field) return {};
  if (auto v = field->first_unsigned(); v && *v != 1)
    return fail("sRGB以外の色宣言がありますが、対応するICCを取得できません。");
  return {};
}

}  // namespace

Status validate_rgb_profile(std::string_view profile) {
  const LcmsLibrary& lib = *QV_TRY(lcms_library());
  if (profile.empty()) return fail(std::string(kInvalidProfile) + kLcmsEmptyData);
  cmsHPROFILE opened = lib.cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
  if (!opened) return fail(std::string(kInvalidProfile) + kLcmsCannotCreate);
  const bool rgb = lib.cmsGetColorSpace(opened) == cmsSigRgbData;
  // Closed before the colour space is judged, so the handle is released on refusal as well as on
  // success.
  lib.cmsCloseProfile(opened);
  if (!rgb) return fail(kNotRgbProfile);
  return {};
}

namespace {

// HEIF is recognised by the kind, which comes from the name, and everything else by its first
// bytes. HEIF bytes under another name therefore end in the undetermined-format failure, not in
// heif_profile.
Result<std::optional<std::string>> classify_colour(std::string_view bytes, SourceKind kind) {
  std::optional<std::string> profile;
  if (kind == SourceKind::heif) {
    profile = QV_TRY(heif_profile(bytes));
  } else {
    const auto format = guess_format(bytes);
    if (!format || *format == ImageFormat::heif) {
      if (is_other_image_format(bytes)) return fail("この画像形式の高品質JPEG書き出しには対応していません。");
      return fail(kUndeterminedFormat);
    }
    switch (*format) {
      case ImageFormat::jpeg: profile = QV_TRY(jpeg_profile(bytes)); break;
      case ImageFormat::png: profile = QV_TRY(png_profile(bytes)); break;
      case ImageFormat::webp: profile = QV_TRY(webp_profile(bytes)); break;
      case ImageFormat::tiff: profile = QV_TRY(tiff_profile(bytes)); break;
      case ImageFormat::avif: return fail("AVIFの色情報を正確に扱う高品質JPEG書き出しには対応していません。");
      case ImageFormat::heif: break;
    }
  }
  if (profile) {
    QV_CHECK(validate_rgb_profile(*profile));
    return profile;
  }
  QV_CHECK(exif_colour_check(bytes));
  return std::optional<std::string>();
}

// The decoder a file's name asks for; none leaves it to the first bytes.
std::optional<ImageFormat> format_by_name(const std::string& path) {
  if (paths::is_jpeg_path(path)) return ImageFormat::jpeg;
  if (paths::is_png_path(path)) return ImageFormat::png;
  if (paths::is_webp_path(path)) return ImageFormat::webp;
  if (paths::is_tiff_path(path)) return ImageFormat::tiff;
  if (paths::is_avif_path(path)) return ImageFormat::avif;
  return std::nullopt;
}

}  // namespace

SourceKind source_kind(std::string_view path) {
  if (paths::is_nikon_raw_path(path)) return SourceKind::nikon_raw;
  if (paths::is_generic_raw_path(path)) return SourceKind::other_raw;
  if (paths::is_heif_path(path)) return SourceKind::heif;
  return SourceKind::other;
}

// For both RAW kinds bytes_ stays empty, so questions answered from the bytes have nothing to work
// on there.
Result<ExportSource> ExportSource::read(const std::string& path) {
  ExportSource source;
  source.path_ = path;
  source.kind_ = source_kind(path);
  if (source.kind_ == SourceKind::heif || source.kind_ == SourceKind::other)
    QV_CHECK(read_image_file_into(path, source.bytes_));
  return source;
}

ExportSource ExportSource::of_bytes(std::string path, std::string bytes) {
  ExportSource source;
  // Must run before path is moved from below.
  source.kind_ = source_kind(path);
  source.path_ = std::move(path);
  source.bytes_ = std::move(bytes);
  return source;
}

// The first call classifies and stores the outcome, a failure too. The mutable member is filled
// without a lock, so first calls must not run on two threads at once. The reference lasts as long
// as this object.
const Result<std::optional<std::string>>& ExportSource::icc_profile() const {
  if (!icc_) icc_.emplace(classify_colour(bytes_, kind_));
  return *icc_;
}

const Result<std::uint32_t>& ExportSource::orientation() const {
  if (!orientation_) orientation_.emplace(orientation_of_container(bytes_, kWrittenOrientation));
  return *orientation_;
}

// Every name that is not HEIF counts as other here, RAW names included, so those files are judged
// by their first bytes.
Result<std::optional<std::string>> source_icc_profile(const std::string& path) {
  const std::string bytes = QV_TRY(read_image_file(path));
  return classify_colour(bytes, paths::is_heif_path(path) ? SourceKind::heif : SourceKind::other);
}

Result<Raster> load_export_source(const ExportSource& source) {
  const std::string_view bytes = source.bytes();
  if (source.kind() == SourceKind::heif) {
    const auto [context, primary] = QV_TRY(open_heif_primary(bytes));
    const HeifLibrary& lib = heif();
    heif_image_handle* handle = primary.get();
    const bool alpha = lib.heif_image_handle_has_alpha_channel(handle);
    const bool deep = lib.heif_image_handle_get_luma_bits_per_pixel(handle) > 8;
    // Sources above 8 bits are requested as two little-endian bytes per sample, the layout of
    // uint16_t on a little-endian machine, so the rows can be copied below without swapping.
    const heif_chroma chroma = deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                    : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    heif_image* decoded = nullptr;
    heif_error e = lib.heif_decode_image(handle, &decoded, heif_colorspace_RGB, chroma, nullptr);
    if (e.code != heif_error_Ok) return fail(e.message ? e.message : "HEIF error");
    HeifPtr<heif_image> image(decoded);
    const int width = lib.heif_image_get_width(decoded, heif_channel_interleaved);
    const int height = lib.heif_image_get_height(decoded, heif_channel_interleaved);
    int stride = 0;
    const std::uint8_t* plane = lib.heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
    if (width <= 0 || height <= 0 || !plane) return fail("HEIFの画素データが不正です");
    // The last argument is bytes per pixel, from 3 for 8-bit RGB to 8 for 16-bit RGBA. It is
    // checked before the Raster is allocated.
    QV_CHECK(check_budget(DecodeLimits{}, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                          (alpha ? 4 : 3) * (deep ? 2 : 1)));
    Raster raw = QV_TRY(Raster::allocate(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                                         alpha ? Channels::rgba : Channels::rgb, deep ? Sample::u16 : Sample::u8));
    if (static_cast<std::size_t>(stride) < raw.row_bytes()) return fail("HEIFの画素データが不正です");
    for (int y = 0; y < height; ++y)
      std::memcpy(raw.row(static_cast<std::uint32_t>(y)), plane + std::size_t(y) * stride, raw.row_bytes());
    if (deep) {
      const int bits = lib.heif_image_get_bits_per_pixel_range(decoded, heif_channel_interleaved);
      // Shifts the samples to the top of 16 bits: a 10-bit 1023 becomes 65472, whereas
      // decode_heif_rgb16 scales it to 65535.
      if (bits > 0 && bits < 16) {
        auto* s = raw.samples<std::uint16_t>();
        const std::size_t n = std::size_t(width) * height * raw.channel_count();
        for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<std::uint16_t>(s[i] << (16 - bits));
      }
    }
    return to_rgb16(raw);
  }
  // A known extension wins over the content; the first bytes are asked only when the name settles
  // nothing.
  std::optional<ImageFormat> format = format_by_name(source.path());
  if (!format) format = QV_TRY(require_format(bytes));
  return decode_image(bytes, *format);
}

Result<Raster> decode_heif_rgb16(std::string_view bytes) {
  const auto [context, primary] = QV_TRY(open_heif_primary(bytes));
  const HeifLibrary& lib = heif();
  HeifPtr<heif_decoding_options> options(lib.heif_decoding_options_alloc());
  if (!options) return fail("HEIFのデコード設定を確保できません。");
  // Strict decoding needs options of version 3. This libheif never converts
  // the decoded RGB to other primaries, so the pixels stay in the source's
  // colour space without a further option.
  if (options->version < 3) return fail("元の色空間を保持できるHEIFデコーダが必要です。");
  options->strict_decoding = 1;
  heif_image* decoded = nullptr;
  heif_error e = lib.heif_decode_image(primary.get(), &decoded, heif_colorspace_RGB,
                                   heif_chroma_interleaved_RRGGBB_LE, options.get());
  if (e.code != heif_error_Ok) return heif_code_failure(e);
  if (!decoded) return fail("HEIFのデコード結果がありません。");
  HeifPtr<heif_image> image(decoded);
  const int width = lib.heif_image_get_width(decoded, heif_channel_interleaved);
  const int height = lib.heif_image_get_height(decoded, heif_channel_interleaved);
  const int depth = lib.heif_image_get_bits_per_pixel_range(decoded, heif_channel_interleaved);
  // depth serves as a shift count below, and its limit of 16 keeps the scaling within 32 bits.
  if (width <= 0 || height <= 0 || depth < 1 || depth > 16) return fail("HEIFの画素形式が不正です。");
  int stride = 0;
  const std::uint8_t* plane = lib.heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
  // A pixel takes three samples of two bytes, so a width of 4000 needs a stride of at least 24000.
  if (!plane || stride < 0 || static_cast<std::uint64_t>(stride) < std::uint64_t(width) * 6)
    return fail("HEIFの画素データが不正です。");
  QV_CHECK(check_budget(DecodeLimits{}, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), 6));
  Raster out = QV_TRY(Raster::allocate(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                                       Channels::rgb, Sample::u16));
  const std::uint32_t max = (std::uint32_t(1) << depth) - 1;
  std::uint16_t* o = out.samples<std::uint16_t>();
  std::size_t written = 0;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = plane + std::size_t(y) * stride;
    for (int i = 0; i < width * 3; ++i) {
      const std::uint32_t v = row[2 * i] | (std::uint32_t(row[2 * i + 1]) << 8);
      if (v > max) return fail("HEIFの画素値がビット深度と一致しません。");
      // Adding max / 2 rounds to the nearest value. At depth 10, max is 1023: 512 gives (33553920
      // + 511) / 1023 = 32800, and 1023 gives 65535. At depth 16 the largest sum is 4294868992,
      // which still fits 32 bits.
      o[written++] = static_cast<std::uint16_t>((v * 65535u + max / 2) / max);
    }
  }
  if (written != std::size_t(width) * height * 3) return fail("HEIFの画素数が不正です。");
  return out;
}

}  // namespace quorvel::pipeline
