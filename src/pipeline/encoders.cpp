/*
 * Turns a raster into a finished image file and moves it into place by rename. encode_to_file
 * sends the TIFF formats to write_tiff and encodes the others fully in memory before it opens a
 * file. Both roads write through BufferedFile to a path beside the target with the extension tmp,
 * and finish in rename_or_discard. TIFF is laid out by hand here: its pixels go out straight from
 * the raster, so all offsets are worked out before the first byte is written.
 */
#include "pipeline/encoders.h"

#include <webp/encode.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "core/file_ops.h"
#include "core/os_error.h"
#include "core/paths.h"
#include "pipeline/jpeg_codec.h"
#include "pipeline/limits.h"
#include "pipeline/png_codec.h"

namespace quorvel::pipeline {

namespace {

constexpr std::size_t kWriteBuffer = 8192;
constexpr std::size_t kStripBytes = 1000000;

// Runs when a BufferedFile is dropped without close(), as after a failed write; its result is
// ignored because an error is on its way already.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// A file written through a fixed buffer; every failure is the system's text.
class BufferedFile {
 public:
  Status open(const std::string& path) {
    if (int e = fs::injected_fault(fs::Op::write, path)) return fail(os_error_text(e));
    file_.reset(std::fopen(path.c_str(), "wb"));
    if (!file_) return fail(last_os_error_text());
    // The buffer can only be chosen before the first read or write on the stream.
    if (std::setvbuf(file_.get(), nullptr, _IOFBF, kWriteBuffer) != 0) return fail(last_os_error_text());
    return {};
  }
  Status write(std::string_view bytes) {
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size())
      return fail(last_os_error_text());
    return {};
  }
  Status close() {
    // Released first, so that the destructor does not close the file a second time. Buffered bytes
    // may reach the system only now, so a full disk can show up here after every write succeeded.
    std::FILE* f = file_.release();
    if (std::fflush(f) != 0) {
      const int e = errno;
      std::fclose(f);
      return fail(os_error_text(e));
    }
    if (std::fclose(f) != 0) return fail(last_os_error_text());
    return {};
  }

 private:
  std::unique_ptr<std::FILE, FileCloser> file_;
};

Status rename_or_discard(const std::string& temporary, const std::string& target) {
  // A target that itself ends in .tmp is its own temporary: the bytes are in place already.
  if (temporary == target) return {};
  auto renamed = fs::rename(temporary, target);
  if (!renamed) {
    (void)fs::remove_file(temporary);
    return renamed;
  }
  return {};
}

// Low byte first whatever the machine: 0x1234 goes out as 34 12.
void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The TIFF file without its strips (which are written straight from the
// pixels): the header, the profile, then after the strips the out-of-line
// values and the directory.
struct TiffLayout {
  std::uint32_t rows_per_strip = 0, strips = 0;
  std::uint64_t row_bytes = 0;
  std::uint64_t strips_at = 0;  // file offset of the first strip
  std::uint64_t tail_at = 0;    // file offset after the last strip
};

// Builds everything after the strips and patches the directory's offset into header. Until the
// directory starts, at equals layout.tail_at plus tail.size(), so whatever is appended must
// advance it by the same amount; the offsets in the entries depend on that.
Result<std::string> tiff_tail(const Raster& rgb, const TiffLayout& layout, std::uint16_t bits, std::uint64_t profile_at,
                              std::uint32_t profile_size, std::string& header) {
  std::string tail;
  std::uint64_t at = layout.tail_at;
  auto align = [&] {
    if (at % 2) {
      tail.push_back('\0');
      ++at;
    }
  };
  // Pixel data that ends on an odd offset needs one filler byte: a single 8-bit pixel without a
  // profile ends at 11, and the tail's values start at 12.
  align();
  std::vector<std::uint32_t> offsets(layout.strips), counts(layout.strips);
  for (std::uint32_t i = 0; i < layout.strips; ++i) {
    const std::uint64_t first_row = std::uint64_t(i) * layout.rows_per_strip;
    const std::uint64_t rows = std::min<std::uint64_t>(layout.rows_per_strip, rgb.height() - first_row);
    const std::uint64_t offset = layout.strips_at + first_row * layout.row_bytes;
    if (offset > UINT32_MAX || rows * layout.row_bytes > UINT32_MAX) return fail("TIFF file larger than 4 GiB");
    offsets[i] = static_cast<std::uint32_t>(offset);
    counts[i] = static_cast<std::uint32_t>(rows * layout.row_bytes);
  }
  // Values of four bytes or less sit in the entry itself.
  auto array_at = [&](const std::vector<std::uint32_t>& values) -> std::uint32_t {
    // With one strip the entry must hold the offset or count itself, not a pointer to it.
    if (values.size() == 1) return values[0];
    const auto here = static_cast<std::uint32_t>(at);
    for (auto v : values) put32(tail, v);
    at += 4 * values.size();
    return here;
  };
  const std::uint32_t offsets_value = array_at(offsets);
  const std::uint32_t counts_value = array_at(counts);
  const auto shorts_at = [&](std::uint16_t v) {
    const auto here = static_cast<std::uint32_t>(at);
    for (int i = 0; i < 3; ++i) put16(tail, v);
    at += 6;
    return here;
  };
  const std::uint32_t bits_at = shorts_at(bits);
  const std::uint32_t format_at = shorts_at(1);
  const auto xres_at = static_cast<std::uint32_t>(at);
  // Two ratios of 1/1, for x and y; the second starts eight bytes on. With unit 1 (none) they
  // state only that pixels are square.
  put32(tail, 1), put32(tail, 1), put32(tail, 1), put32(tail, 1);
  at += 16;
  align();
  // This also covers the tail offsets narrowed above, since at only grows.
  if (at > UINT32_MAX) return fail("TIFF file larger than 4 GiB");
  const auto ifd_at = static_cast<std::uint32_t>(at);

  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count, value;
  };
  // TIFF wants entries in ascending tag order. The profile's tag is the highest here, so it can be
  // appended; a new entry has to go in at its place.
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
  put32(tail, 0);
  header.replace(4, 4, [&] {
    std::string v;
    put32(v, ifd_at);
    return v;
  }());
  return tail;
}

// The raster must be packed RGB of the depth sixteen_bit names, as write_tiff prepares it. The
// whole layout is worked out before the file is opened, so an oversized picture fails without
// creating one.
Status write_tiff_file(const Raster& rgb, const std::string& temporary, bool sixteen_bit,
                       const std::optional<std::string>& profile) {
  TiffLayout layout;
  layout.row_bytes = std::uint64_t(rgb.width()) * 3 * (sixteen_bit ? 2 : 1);
  // Rounded up, so a strip holds at least kStripBytes unless it is the last. A picture of 6000 x
  // 4000 at 8 bits has rows of 18,000 bytes, 56 rows to a strip and 72 strips, the last with 24
  // rows.
  layout.rows_per_strip = static_cast<std::uint32_t>((kStripBytes + layout.row_bytes - 1) / layout.row_bytes);
  layout.strips = static_cast<std::uint32_t>((std::uint64_t(rgb.height()) + layout.rows_per_strip - 1) / layout.rows_per_strip);

  std::string header("II", 2);
  put16(header, 42);
  put32(header, 0);  // patched with the directory's offset
  const std::uint64_t profile_at = header.size();
  std::uint64_t at = header.size();
  std::uint32_t profile_size = 0;
  if (profile && !profile->empty()) {
    if (profile->size() > UINT32_MAX) return fail("ICC profile too large");
    profile_size = static_cast<std::uint32_t>(profile->size());
    // A filler byte keeps the strips on an even offset: a 3,145-byte profile at 8 puts them at
    // 3,154.
    at += profile->size() + (profile->size() % 2);
  }
  layout.strips_at = at;
  layout.tail_at = at + layout.row_bytes * rgb.height();
  const std::string tail = QV_TRY(tiff_tail(rgb, layout, sixteen_bit ? 16 : 8, profile_at, profile_size, header));

  BufferedFile file;
  QV_CHECK(file.open(temporary));
  QV_CHECK(file.write(header));
  if (profile_size) {
    QV_CHECK(file.write(*profile));
    if (profile->size() % 2) QV_CHECK(file.write(std::string_view("\0", 1)));
  }
  // Samples are little-endian in memory already, as the header declares.
  QV_CHECK(file.write(std::string_view(reinterpret_cast<const char*>(rgb.data()), rgb.size_bytes())));
  QV_CHECK(file.write(tail));
  return file.close();
}

Result<std::string> encode_webp_lossless(const Raster& image) {
  if (image.sample() != Sample::u8)
    return fail("The WebP encoder does not support the color type " + layout_name(image.channels(), image.sample()));
  const Raster* source = &image;
  Raster expanded;
  // The importers used below take three or four channels, so grey is spread over R, G and B; image
  // itself is left alone and source points to the copy.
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
  WebPConfig config;
  if (!WebPConfigInit(&config)) return fail("WebP encoding failed");
  config.lossless = 1;
  config.exact = 1;  // lossless means every sample, under transparent pixels too
  WebPPicture picture;
  if (!WebPPictureInit(&picture)) return fail("WebP encoding failed");
  // Keeps the import in ARGB; otherwise it would convert to YUV and lose detail before lossless
  // coding began.
  picture.use_argb = 1;
  picture.width = static_cast<int>(source->width());
  picture.height = static_cast<int>(source->height());
  // Frees the picture on every return from here on; WriterOwner does the same for the output
  // memory.
  struct PictureOwner {
    WebPPicture* p;
    ~PictureOwner() { WebPPictureFree(p); }
  } picture_owner{&picture};
  const int stride = static_cast<int>(source->row_bytes());
  const int imported = source->has_alpha() ? WebPPictureImportRGBA(&picture, source->data(), stride)
                                           : WebPPictureImportRGB(&picture, source->data(), stride);
  if (!imported) return fail(kOutOfMemory);
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  struct WriterOwner {
    WebPMemoryWriter* w;
    ~WriterOwner() { WebPMemoryWriterClear(w); }
  } writer_owner{&writer};
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  if (!WebPEncode(&config, &picture)) return fail("WebP encoding failed (error " + std::to_string(picture.error_code) + ")");
  return std::string(reinterpret_cast<const char*>(writer.mem), writer.size);
}

template <class T>
std::uint16_t widen(T v);
// Multiplying by 257 maps the ends exactly: 255 becomes 65535, and 128 becomes 32896.
template <>
std::uint16_t widen(std::uint8_t v) { return static_cast<std::uint16_t>(v * 257u); }
template <>
std::uint16_t widen(std::uint16_t v) { return v; }
template <>
std::uint16_t widen(float v) {
  // Written as a negation so that NaN, which is not greater than anything, gives 0 too.
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 65535;
  return static_cast<std::uint16_t>(std::lround(v * 65535.0f));
}

// T must be the source's own sample type, as to_rgb16 chooses it. One or two channels mean grey,
// whose first sample fills all three outputs; stepping by n passes over alpha.
template <class T>
void copy_to_rgb16(const Raster& src, Raster& dst) {
  const unsigned n = src.channel_count();
  const bool grey = n <= 2;
  const std::size_t pixels = std::size_t(src.width()) * src.height();
  const T* in = src.samples<T>();
  std::uint16_t* out = dst.samples<std::uint16_t>();
  for (std::size_t i = 0; i < pixels; ++i, in += n, out += 3) {
    out[0] = widen(in[0]);
    out[1] = widen(in[grey ? 0 : 1]);
    out[2] = widen(in[grey ? 0 : 2]);
  }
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
  return "tiff16";
}

std::optional<ExportFormat> export_format_from_name(std::string_view name) {
  // Goes through export_format_name, so the two directions cannot disagree. The match is exact:
  // TIFF or tif gives none.
  for (auto f : {ExportFormat::jpeg, ExportFormat::png, ExportFormat::webp, ExportFormat::tiff8, ExportFormat::tiff16})
    if (export_format_name(f) == name) return f;
  return std::nullopt;
}

std::string_view export_extension(ExportFormat format) {
  switch (format) {
    case ExportFormat::jpeg: return "jpg";
    case ExportFormat::png: return "png";
    case ExportFormat::webp: return "webp";
    // Both TIFF depths share one extension, so exporting both to the same base name gives the same
    // path.
    default: return "tif";
  }
}

int effective_jpeg_quality(std::uint8_t quality) {
  if (quality == 0) return 1;
  return quality > 100 ? 100 : quality;
}

std::string with_extension(const std::string& target, std::string_view extension) {
  if (auto ext = paths::extension(target)) {
    // The extension is the end of the path unless separators follow the name.
    const std::size_t name_end = target.find_last_not_of('/') + 1;
    // a.jpg with tmp gives a.tmp, and a.jpg/ gives a.tmp/. The dot stays because ext is counted
    // without it.
    return target.substr(0, name_end - ext->size()) + std::string(extension) + target.substr(name_end);
  }
  std::string out = target;
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  // Without an extension one is added: photo/ becomes photo.tmp, its trailing slash dropped.
  return out + "." + std::string(extension);
}

Result<Raster> to_rgb16(const Raster& source) {
  if (source.channels() == Channels::rgb && source.sample() == Sample::u16) return source.clone();
  auto out = QV_TRY(Raster::allocate(source.width(), source.height(), Channels::rgb, Sample::u16));
  switch (source.sample()) {
    case Sample::u8: copy_to_rgb16<std::uint8_t>(source, out); break;
    case Sample::u16: copy_to_rgb16<std::uint16_t>(source, out); break;
    case Sample::f32: copy_to_rgb16<float>(source, out); break;
  }
  return out;
}

Status write_whole_file(const std::string& path, std::string_view bytes) {
  BufferedFile file;
  QV_CHECK(file.open(path));
  QV_CHECK(file.write(bytes));
  return file.close();
}

Status encode_to_file(const Raster& image, const std::string& target, ExportFormat format, std::uint8_t quality) {
  if (format != ExportFormat::jpeg && format != ExportFormat::png && format != ExportFormat::webp)
    return write_tiff(image, target, format == ExportFormat::tiff16, std::nullopt);
  const std::string temporary = with_extension(target, "tmp");
  std::string encoded;
  switch (format) {
    case ExportFormat::jpeg: {
      const Raster rgb = QV_TRY(to_rgb8(image));
      encoded = QV_TRY(encode_jpeg(rgb, effective_jpeg_quality(quality), JpegEncodeOptions{.force_baseline = false}));
      break;
    }
    case ExportFormat::png: encoded = QV_TRY(encode_png(image, PngCompression::standard)); break;
    default: encoded = QV_TRY(encode_webp_lossless(image)); break;
  }
  QV_CHECK(write_whole_file(temporary, encoded));
  return rename_or_discard(temporary, target);
}

Status write_tiff(const Raster& image, const std::string& target, bool sixteen_bit,
                  const std::optional<std::string>& profile) {
  const std::string temporary = with_extension(target, "tmp");
  // Gathers conversion, layout and writing failures in one place, so a single cleanup serves them
  // all. The cleanup's own result is dropped in favour of the first error.
  auto written = [&]() -> Status {
    const Raster rgb = sixteen_bit ? QV_TRY(to_rgb16(image)) : QV_TRY(to_rgb8(image));
    return write_tiff_file(rgb, temporary, sixteen_bit, profile);
  }();
  if (!written) {
    (void)fs::remove_file(temporary);
    return written;
  }
  return rename_or_discard(temporary, target);
}

}  // namespace quorvel::pipeline
