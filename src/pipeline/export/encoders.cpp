/*
 * Turns a raster into JPEG, PNG, lossless WebP or TIFF bytes and puts them at a target path. The
 * first three are encoded whole in memory by encode_image and handed to fs::atomic_write. TIFF is
 * streamed into an AtomicFile instead: write_tiff_file fixes every offset first, tiff_tail builds
 * the directory and patches its position into the header, and then header, profile, strips and
 * tail are written in that order. The layout and the bytes written must therefore agree exactly,
 * as no offset is corrected afterwards.
 */
#include "pipeline/export/encoders.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "core/atomic_file.h"
#include "core/file_ops.h"
#include "core/os_error.h"
#include "core/paths.h"
#include "pipeline/codecs/jpeg_codec.h"
#include "pipeline/image/layouts.h"
#include "pipeline/image/limits.h"
#include "pipeline/codecs/png_codec.h"
#include "pipeline/codecs/webp_library.h"

namespace quorvel::pipeline {

namespace {

// A lower bound for the file's strips, whose row count is rounded up, but an upper bound for the
// conversion bands in write_tiff_strips, whose row count is rounded down to no less than one.
constexpr std::size_t kStripBytes = 1000000;

// Low byte first by shifting, so the result matches the "II" header whatever the machine's own
// byte order.
void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
// 42 becomes the bytes 2A 00 00 00.
void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The TIFF file without its strips (which are written straight from the
// pixels): the header, the profile, then after the strips the out-of-line
// values and the directory.
struct TiffLayout {
  // The last strip may hold fewer rows than rows_per_strip.
  std::uint32_t rows_per_strip = 0, strips = 0;
  // Length of a row as written to the file, not as held in the source raster. The sums stay in 64
  // bits so that a file over 4 GiB is noticed before any offset is narrowed.
  std::uint64_t row_bytes = 0;
  std::uint64_t strips_at = 0;  // file offset of the first strip
  std::uint64_t tail_at = 0;    // file offset after the last strip
};

// Returns the bytes that follow the strips and patches the directory's offset into `header`, so it
// has to run before the header is written. Throughout, `at` is the file offset of the next byte of
// `tail`; whatever appends to `tail` before the directory must advance `at` by the same amount.
Result<std::string> tiff_tail(const Raster& rgb, const TiffLayout& layout, std::uint16_t bits, std::uint64_t profile_at,
                              std::uint32_t profile_size, std::string& header) {
  std::string tail;
  std::uint64_t at = layout.tail_at;
  auto align = [&] {
    // TIFF wants values and directories on even offsets. An 8-bit picture of 101 by 101 has 303 ×
    // 101 = 30603 bytes of pixels; after an 8-byte header the tail would start at 30611, so one
    // zero byte is added.
    if (at % 2) {
      tail.push_back('\0');
      ++at;
    }
  };
  align();
  std::vector<std::uint32_t> offsets(layout.strips), counts(layout.strips);
  for (std::uint32_t i = 0; i < layout.strips; ++i) {
    const std::uint64_t first_row = std::uint64_t(i) * layout.rows_per_strip;
    // The strip count is rounded up from the height, so first_row is below the height and the
    // subtraction cannot wrap. With 100 rows and 84 per strip, the strips get 84 and 16 rows.
    const std::uint64_t rows = std::min<std::uint64_t>(layout.rows_per_strip, rgb.height() - first_row);
    const std::uint64_t offset = layout.strips_at + first_row * layout.row_bytes;
    if (offset > UINT32_MAX || rows * layout.row_bytes > UINT32_MAX) return fail("TIFF file larger than 4 GiB");
    offsets[i] = static_cast<std::uint32_t>(offset);
    counts[i] = static_cast<std::uint32_t>(rows * layout.row_bytes);
  }
  // Values of four bytes or less sit in the entry itself.
  auto array_at = [&](const std::vector<std::uint32_t>& values) -> std::uint32_t {
    // With a single strip the result is the value itself, otherwise it is the offset of the array;
    // the directory entry takes either in the same field.
    if (values.size() == 1) return values[0];
    // This cast may cut a value past 4 GiB, but `at` only grows, so the check before the directory
    // then fails and the cut value is never used.
    const auto here = static_cast<std::uint32_t>(at);
    for (auto v : values) put32(tail, v);
    at += 4 * values.size();
    return here;
  };
  const std::uint32_t offsets_value = array_at(offsets);
  const std::uint32_t counts_value = array_at(counts);
  // One SHORT for each of the three channels makes six bytes, too many for the entry's four-byte
  // value field.
  const auto shorts_at = [&](std::uint16_t v) {
    const auto here = static_cast<std::uint32_t>(at);
    for (int i = 0; i < 3; ++i) put16(tail, v);
    at += 6;
    return here;
  };
  const std::uint32_t bits_at = shorts_at(bits);
  // Sample format 1 means unsigned integer.
  const std::uint32_t format_at = shorts_at(1);
  const auto xres_at = static_cast<std::uint32_t>(at);
  // Two RATIONALs of 1/1, the horizontal resolution and, eight bytes on, the vertical one. With
  // resolution unit 1 (none) they state just that pixels are square.
  put32(tail, 1), put32(tail, 1), put32(tail, 1), put32(tail, 1);
  at += 16;
  align();
  if (at > UINT32_MAX) return fail("TIFF file larger than 4 GiB");
  const auto ifd_at = static_cast<std::uint32_t>(at);

  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count, value;
  };
  // TIFF requires entries in ascending tag order, so a new tag goes in at its sorted place. The
  // profile's tag is higher than all of these and can be appended.
  std::vector<Entry> entries = {
      {256, 4, 1, rgb.width()},
      {257, 4, 1, rgb.height()},
      {258, 3, 3, bits_at},
      {259, 3, 1, 1},
      {262, 3, 1, 2},
      {273, 4, layout.strips, offsets_value},
      {277, 3, 1, 3},
      {278, 4, 1, layout.rows_per_strip},
      {279, 4, layout.strips, counts_value},
      {282, 5, 1, xres_at},
      {283, 5, 1, xres_at + 8},
      {296, 3, 1, 1},
      {339, 3, 3, format_at},
  };
  if (profile_size > 0) entries.push_back({34675, 7, profile_size, static_cast<std::uint32_t>(profile_at)});
  put16(tail, static_cast<std::uint16_t>(entries.size()));
  for (const auto& e : entries) {
    put16(tail, e.tag);
    put16(tail, e.type);
    put32(tail, e.count);
    // A SHORT held in the entry fills its first two bytes.
    if (e.type == 3 && e.count == 1) {
      put16(tail, static_cast<std::uint16_t>(e.value));
      put16(tail, 0);
    } else if (e.type == 7 && e.count <= 4) {
      put32(tail, e.value);  // not reached: profiles are far longer
    } else {
      put32(tail, e.value);
    }
  }
  // A next-directory offset of zero ends the chain: the file holds one picture.
  put32(tail, 0);
  // Four bytes replace four, so the header keeps its length and the offsets computed from it stay
  // right.
  header.replace(4, 4, [&] {
    std::string v;
    put32(v, ifd_at);
    return v;
  }());
  return tail;
}

// The rows of `image` in the file's layout (8- or 16-bit RGB), converted strip
// by strip so that no converted copy of the whole picture is made.
Status write_tiff_strips(const Raster& image, bool sixteen_bit, fs::AtomicFile& file) {
  const Channels channels = Channels::rgb;
  const Sample sample = sixteen_bit ? Sample::u16 : Sample::u8;
  if (image.channels() == channels && image.sample() == sample)
    // Samples are little-endian in memory already, as the header declares.
    return file.write(std::string_view(reinterpret_cast<const char*>(image.data()), image.size_bytes()));
  // Bands are sized by the source's rows and need not match the file's strips, because strips lie
  // end to end. The outer maximum keeps the loop advancing when one row exceeds a million bytes;
  // the inner one avoids dividing by zero.
  const std::uint32_t rows = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(kStripBytes / std::max<std::size_t>(1, image.row_bytes())));
  for (std::uint32_t y = 0; y < image.height(); y += rows) {
    const std::uint32_t n = std::min(rows, image.height() - y);
    Raster band = QV_TRY(Raster::allocate(image.width(), n, image.channels(), image.sample()));
    // Copies n rows at once, which relies on the raster's rows following each other without gaps.
    std::memcpy(band.data(), image.row(y), band.size_bytes());
    band = sixteen_bit ? QV_TRY(to_rgb16(band)) : QV_TRY(to_rgb8(band));
    QV_CHECK(file.write(std::string_view(reinterpret_cast<const char*>(band.data()), band.size_bytes())));
  }
  return {};
}

Status write_tiff_file(const Raster& image, fs::AtomicFile& file, bool sixteen_bit,
                       const std::optional<std::string>& profile) {
  TiffLayout layout;
  layout.row_bytes = std::uint64_t(image.width()) * 3 * (sixteen_bit ? 2 : 1);
  // Has to come before the strip calculation, which divides by row_bytes, zero for a width of
  // zero.
  if (image.width() == 0 || image.height() == 0) return fail("Invalid TIFF dimensions");
  // Rounded up: 4000 pixels at 8 bits give rows of 12000 bytes, hence 84 rows and 1008000 bytes
  // per strip. A height of 3000 then needs 36 strips, the last with 60 rows.
  layout.rows_per_strip = static_cast<std::uint32_t>((kStripBytes + layout.row_bytes - 1) / layout.row_bytes);
  layout.strips = static_cast<std::uint32_t>((std::uint64_t(image.height()) + layout.rows_per_strip - 1) / layout.rows_per_strip);

  std::string header("II", 2);
  put16(header, 42);
  put32(header, 0);  // patched with the directory's offset
  const std::uint64_t profile_at = header.size();
  std::uint64_t at = header.size();
  std::uint32_t profile_size = 0;
  if (profile && !profile->empty()) {
    if (profile->size() > UINT32_MAX) return fail("ICC profile too large");
    profile_size = static_cast<std::uint32_t>(profile->size());
    // The padding keeps the strips on an even offset: a profile of 3145 bytes takes 3146, and the
    // strips start at 3154.
    at += profile->size() + (profile->size() % 2);
  }
  layout.strips_at = at;
  layout.tail_at = at + layout.row_bytes * image.height();
  // Built before the first write, so a picture too large for 32-bit offsets fails before any pixel
  // is converted.
  const std::string tail = QV_TRY(tiff_tail(image, layout, sixteen_bit ? 16 : 8, profile_at, profile_size, header));

  QV_CHECK(file.write(header));
  if (profile_size) {
    QV_CHECK(file.write(*profile));
    // Writes the padding byte counted above. The explicit length matters, as a view made from "\0"
    // alone would be empty.
    if (profile->size() % 2) QV_CHECK(file.write(std::string_view("\0", 1)));
  }
  QV_CHECK(write_tiff_strips(image, sixteen_bit, file));
  return file.write(tail);
}

// The import calls used here take RGB or RGBA, so grey is expanded first, keeping its alpha: grey
// 90 with alpha 128 becomes 90, 90, 90, 128. Other sample sizes are refused rather than reduced,
// since that would not be lossless.
Result<std::string> encode_webp_lossless(const Raster& image) {
  if (image.sample() != Sample::u8)
    return fail("The WebP encoder does not support the color type " + layout_name(image.channels(), image.sample()));
  const Raster* source = &image;
  Raster expanded;
  if (image.channels() == Channels::grey || image.channels() == Channels::grey_alpha) {
    const bool alpha = image.has_alpha();
    expanded = QV_TRY(Raster::allocate(image.width(), image.height(), alpha ? Channels::rgba : Channels::rgb, Sample::u8));
    const std::size_t pixels = std::size_t(image.width()) * image.height();
    const std::uint8_t* in = image.data();
    std::uint8_t* out = expanded.data();
    for (std::size_t i = 0; i < pixels; ++i) {
      out[0] = out[1] = out[2] = in[0];
      if (alpha) out[3] = in[1];
      in += image.channel_count();
      out += expanded.channel_count();
    }
    source = &expanded;
  }
  // Must succeed before the first call through g_webp.
  QV_CHECK(open_webp_library());
  WebPConfig config;
  if (!g_webp.WebPConfigInitInternal(&config, WEBP_PRESET_DEFAULT, 75.f, WEBP_ENCODER_ABI_VERSION))
    return fail("WebP encoding failed");
  config.lossless = 1;
  config.exact = 1;  // lossless means every sample, under transparent pixels too
  WebPPicture picture;
  if (!g_webp.WebPPictureInitInternal(&picture, WEBP_ENCODER_ABI_VERSION)) return fail("WebP encoding failed");
  // Makes the import keep ARGB samples; without it they would be converted to YUV, which loses
  // colour detail.
  picture.use_argb = 1;
  picture.width = static_cast<int>(source->width());
  picture.height = static_cast<int>(source->height());
  // Frees the picture on every return from here on, including the failed ones.
  struct PictureOwner {
    WebPPicture* p;
    ~PictureOwner() { g_webp.WebPPictureFree(p); }
  } picture_owner{&picture};
  const int stride = static_cast<int>(source->row_bytes());
  const int imported = source->has_alpha() ? g_webp.WebPPictureImportRGBA(&picture, source->data(), stride)
                                           : g_webp.WebPPictureImportRGB(&picture, source->data(), stride);
  if (!imported) return fail(kOutOfMemory);
  WebPMemoryWriter writer;
  g_webp.WebPMemoryWriterInit(&writer);
  struct WriterOwner {
    WebPMemoryWriter* w;
    ~WriterOwner() { g_webp.WebPMemoryWriterClear(w); }
  } writer_owner{&writer};
  picture.writer = g_webp.WebPMemoryWrite;
  picture.custom_ptr = &writer;
  if (!g_webp.WebPEncode(&config, &picture))
    return fail("WebP encoding failed (error " + std::to_string(picture.error_code) + ")");
  // The string copies the writer's memory before the two owners release it.
  return std::string(reinterpret_cast<const char*>(writer.mem), writer.size);
}

}  // namespace

std::string_view export_format_name(ExportFormat format) {
  switch (format) {
    case ExportFormat::jpeg: return "jpeg";
    case ExportFormat::png: return "png";
    case ExportFormat::webp: return "webp";
    case ExportFormat::tiff8: return "tiff8";
    case ExportFormat::tiff16: return "tiff16";
  }
  // Reached for a value outside the enum, such as one cast from a stored number.
  return "tiff16";
}

// Searches through export_format_name, so both directions share one table of names. The match is
// exact, including case.
std::optional<ExportFormat> export_format_from_name(std::string_view name) {
  for (auto f : {ExportFormat::jpeg, ExportFormat::png, ExportFormat::webp, ExportFormat::tiff8, ExportFormat::tiff16})
    if (export_format_name(f) == name) return f;
  return std::nullopt;
}

// Both TIFF kinds share "tif", so an extension does not identify a format.
std::string_view export_extension(ExportFormat format) {
  switch (format) {
    case ExportFormat::jpeg: return "jpg";
    case ExportFormat::png: return "png";
    case ExportFormat::webp: return "webp";
    default: return "tif";
  }
}

int effective_jpeg_quality(std::uint8_t quality) {
  if (quality == 0) return 1;
  return quality > 100 ? 100 : quality;
}

// Quality affects JPEG alone. TIFF is refused here because it is never held in memory as a whole.
Result<std::string> encode_image(const Raster& image, ExportFormat format, std::uint8_t quality) {
  switch (format) {
    case ExportFormat::jpeg: {
      const Raster rgb = QV_TRY(to_rgb8(image));
      return encode_jpeg(rgb, effective_jpeg_quality(quality), JpegEncodeOptions{.force_baseline = false});
    }
    case ExportFormat::png: return encode_png(image, PngCompression::standard);
    case ExportFormat::webp: return encode_webp_lossless(image);
    default: return fail("TIFF is written by write_tiff");
  }
}

Status encode_to_file(const Raster& image, const std::string& target, ExportFormat format, std::uint8_t quality) {
  // Whatever is not one of the three in-memory formats goes out as TIFF, without a profile.
  if (format != ExportFormat::jpeg && format != ExportFormat::png && format != ExportFormat::webp)
    return write_tiff(image, target, format == ExportFormat::tiff16, std::nullopt);
  const std::string encoded = QV_TRY(encode_image(image, format, quality));
  return fs::atomic_write(target, encoded);
}

Status write_tiff(const Raster& image, const std::string& target, bool sixteen_bit,
                  const std::optional<std::string>& profile) {
  fs::AtomicFile file = QV_TRY(fs::AtomicFile::create(target));
  QV_CHECK(write_tiff_file(image, file, sixteen_bit, profile));
  // Comes last, once the tail is written; any earlier failure returns without committing.
  return file.commit();
}

}  // namespace quorvel::pipeline
