#include "pipeline/codecs/tiff_codec.h"

#include <fcntl.h>
#include <unistd.h>

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "core/file_ops.h"
#include "core/opened_library.h"
#include "core/os_error.h"

namespace quorvel::pipeline {

namespace {

// libtiff, opened on the first TIFF file rather than linked: with the codec
// libraries it brings (LERC, JBIG, Zstandard, LZMA) it was a tenth of the
// start-up of every command, and most folders hold no TIFF file.
#define QV_TIFF_FUNCTIONS(F)                                                                                   \
  F(TIFFClientOpenExt) F(TIFFClose) F(TIFFComputeStrip) F(TIFFComputeTile) F(TIFFFdOpenExt) F(TIFFGetField)       \
  F(TIFFGetFieldDefaulted) F(TIFFIsTiled) F(TIFFOpenOptionsAlloc) F(TIFFOpenOptionsFree)                         \
  F(TIFFOpenOptionsSetErrorHandlerExtR) F(TIFFOpenOptionsSetMaxSingleMemAlloc)                                  \
  F(TIFFOpenOptionsSetWarningHandlerExtR) F(TIFFRGBAImageBegin) F(TIFFRGBAImageEnd) F(TIFFRGBAImageGet)          \
  F(TIFFRGBAImageOK) F(TIFFReadEncodedStrip) F(TIFFReadEncodedTile) F(TIFFSetField) F(TIFFStripSize64)           \
  F(TIFFTileSize64)
QV_LIBRARY_TABLE(TiffLibrary, QV_TIFF_FUNCTIONS);

// Filled once, before the first call through it (every entry below opens it first).
TiffLibrary g_tiff;

Status open_tiff_library() {
  return open_library_once(g_tiff, kTiffLibrary);
}

// libtiff reports through handlers; the last error of one open file is its
// message.
struct Messages {
  std::string last;
};

int on_error(TIFF*, void* user, const char* module, const char* format, va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  auto* messages = static_cast<Messages*>(user);
  messages->last = module && *module ? std::string(module) + ": " + text : std::string(text);
  return 1;
}

int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct Memory {
  std::string_view bytes;
  toff_t at = 0;
};

tsize_t memory_read(thandle_t handle, tdata_t out, tsize_t size) {
  auto* m = static_cast<Memory*>(handle);
  if (m->at >= m->bytes.size()) return 0;
  const auto n = std::min<std::uint64_t>(static_cast<std::uint64_t>(size), m->bytes.size() - m->at);
  std::memcpy(out, m->bytes.data() + m->at, n);
  m->at += n;
  return static_cast<tsize_t>(n);
}
tsize_t memory_write(thandle_t, tdata_t, tsize_t) { return -1; }
toff_t memory_seek(thandle_t handle, toff_t offset, int whence) {
  auto* m = static_cast<Memory*>(handle);
  std::uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->at : m->bytes.size();
  m->at = base + offset;
  return m->at;
}
int memory_close(thandle_t) { return 0; }
toff_t memory_size(thandle_t handle) { return static_cast<Memory*>(handle)->bytes.size(); }
int memory_map(thandle_t, tdata_t*, toff_t*) { return 0; }
void memory_unmap(thandle_t, tdata_t, toff_t) {}

struct Closer {
  void operator()(TIFF* tif) const { g_tiff.TIFFClose(tif); }
};
using TiffHandle = std::unique_ptr<TIFF, Closer>;

struct Options {
  TIFFOpenOptions* options = g_tiff.TIFFOpenOptionsAlloc();
  explicit Options(Messages& messages, const DecodeLimits& limits) {
    // libtiff refuses any single allocation above the budget (strip buffers,
    // tag arrays) instead of trusting the sizes a file declares.
    g_tiff.TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(limits.max_bytes));
    g_tiff.TIFFOpenOptionsSetErrorHandlerExtR(options, on_error, &messages);
    g_tiff.TIFFOpenOptionsSetWarningHandlerExtR(options, on_warning, nullptr);
  }
  ~Options() { g_tiff.TIFFOpenOptionsFree(options); }
};

std::string failure_text(const Messages& messages, const char* fallback) {
  return messages.last.empty() ? std::string(fallback) : messages.last;
}

struct Description {
  std::uint32_t width = 0, height = 0;
  std::uint16_t spp = 1, bits = 1, photometric = PHOTOMETRIC_MINISBLACK, format = SAMPLEFORMAT_UINT;
  std::uint16_t planar = PLANARCONFIG_CONTIG, compression = COMPRESSION_NONE;
};

Description describe(TIFF* tif) {
  Description d;
  g_tiff.TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &d.width);
  g_tiff.TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &d.height);
  g_tiff.TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &d.spp);
  g_tiff.TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &d.bits);
  g_tiff.TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &d.format);
  g_tiff.TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &d.planar);
  g_tiff.TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &d.compression);
  if (!g_tiff.TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &d.photometric))
    d.photometric = d.spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  return d;
}

// Layouts read sample by sample; everything else goes through libtiff's RGBA
// rendering (palettes, CMYK, YCbCr, bit depths below 8).
bool is_direct(const Description& d) {
  const bool grey = d.photometric == PHOTOMETRIC_MINISBLACK || d.photometric == PHOTOMETRIC_MINISWHITE;
  const bool rgb = d.photometric == PHOTOMETRIC_RGB;
  if (!(grey && d.spp >= 1) && !(rgb && d.spp >= 3)) return false;
  if (d.format == SAMPLEFORMAT_IEEEFP) return d.bits == 32 || d.bits == 64;
  return (d.format == SAMPLEFORMAT_UINT || d.format == SAMPLEFORMAT_VOID) &&
         (d.bits == 8 || d.bits == 16 || d.bits == 32);
}

// Samples wider than a raster holds, read as they are and then narrowed:
// 64-bit floats to 32-bit ones, 32-bit integers to 16 bits.
bool is_wide(const Description& d) { return d.bits > 16 && !(d.format == SAMPLEFORMAT_IEEEFP && d.bits == 32); }

Channels channels_of(const Description& d) {
  if (d.photometric == PHOTOMETRIC_RGB) return d.spp >= 4 ? Channels::rgba : Channels::rgb;
  return d.spp >= 2 ? Channels::grey_alpha : Channels::grey;
}

// Where decoded samples go: rows of `keep` samples of `sample_bytes` each.
struct Target {
  std::uint8_t* data;
  std::size_t row_bytes;
  unsigned sample_bytes, keep;
  std::uint8_t* row(std::uint32_t y) const { return data + std::size_t(y) * row_bytes; }
};

Target target_of(Raster& out) { return {out.data(), out.row_bytes(), out.sample_bytes(), out.channel_count()}; }

// Copies the first `keep` samples of each pixel of a decoded block (strip or
// tile) into the target.
struct Block {
  std::uint32_t x0, y0, width, height;  // where it lands, clipped
  std::uint32_t stride_pixels;          // pixels per row in the block buffer
};

void place(const Target& out, const std::uint8_t* buffer, const Block& b, unsigned file_samples, unsigned plane,
           bool separate) {
  const unsigned sb = out.sample_bytes, keep = out.keep;
  for (std::uint32_t y = 0; y < b.height; ++y) {
    std::uint8_t* dst = out.row(b.y0 + y) + std::size_t(b.x0) * keep * sb;
    if (separate) {
      const std::uint8_t* src = buffer + std::size_t(y) * b.stride_pixels * sb;
      for (std::uint32_t x = 0; x < b.width; ++x) std::memcpy(dst + (std::size_t(x) * keep + plane) * sb, src + x * sb, sb);
    } else {
      const std::uint8_t* src = buffer + std::size_t(y) * b.stride_pixels * file_samples * sb;
      if (file_samples == keep) {
        std::memcpy(dst, src, std::size_t(b.width) * keep * sb);
      } else {
        for (std::uint32_t x = 0; x < b.width; ++x)
          std::memcpy(dst + std::size_t(x) * keep * sb, src + std::size_t(x) * file_samples * sb, keep * sb);
      }
    }
  }
}

Status read_direct(TIFF* tif, const Description& d, const Target& out, const Messages& messages) {
  const unsigned sb = out.sample_bytes;
  const bool separate = d.planar == PLANARCONFIG_SEPARATE && d.spp > 1;
  const unsigned planes = separate ? out.keep : 1;
  const unsigned file_samples = separate ? 1 : d.spp;
  std::vector<std::uint8_t> buffer;
  try {
    buffer.resize(static_cast<std::size_t>(g_tiff.TIFFIsTiled(tif) ? g_tiff.TIFFTileSize64(tif) : g_tiff.TIFFStripSize64(tif)));
  } catch (const std::bad_alloc&) {
    return fail(kOutOfMemory);
  }
  if (buffer.empty()) return fail(failure_text(messages, "TIFF: invalid strip or tile size"));
  if (g_tiff.TIFFIsTiled(tif)) {
    std::uint32_t tw = 0, th = 0;
    g_tiff.TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    g_tiff.TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
    if (tw == 0 || th == 0 || std::uint64_t(tw) * th * file_samples * sb > buffer.size())
      return fail("TIFF: invalid tile size");
    for (unsigned p = 0; p < planes; ++p)
      for (std::uint32_t y = 0; y < d.height; y += th)
        for (std::uint32_t x = 0; x < d.width; x += tw) {
          if (g_tiff.TIFFReadEncodedTile(tif, g_tiff.TIFFComputeTile(tif, x, y, 0, static_cast<std::uint16_t>(p)), buffer.data(),
                                  static_cast<tmsize_t>(buffer.size())) < 0)
            return fail(failure_text(messages, "TIFF: cannot read a tile"));
          place(out, buffer.data(), {x, y, std::min(tw, d.width - x), std::min(th, d.height - y), tw}, file_samples, p,
                separate);
        }
    return {};
  }
  std::uint32_t rows_per_strip = d.height;
  g_tiff.TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
  rows_per_strip = std::clamp<std::uint32_t>(rows_per_strip, 1, d.height);
  if (std::uint64_t(rows_per_strip) * d.width * file_samples * sb > buffer.size())
    return fail("TIFF: invalid strip size");
  for (unsigned p = 0; p < planes; ++p)
    for (std::uint32_t y = 0; y < d.height; y += rows_per_strip) {
      const std::uint32_t rows = std::min(rows_per_strip, d.height - y);
      const tmsize_t need = static_cast<tmsize_t>(std::uint64_t(rows) * d.width * file_samples * sb);
      if (g_tiff.TIFFReadEncodedStrip(tif, g_tiff.TIFFComputeStrip(tif, y, static_cast<std::uint16_t>(p)), buffer.data(), need) < need)
        return fail(failure_text(messages, "TIFF: cannot read a strip"));
      place(out, buffer.data(), {0, y, d.width, rows, d.width}, file_samples, p, separate);
    }
  return {};
}

void invert(Raster& out) {
  const std::size_t n = std::size_t(out.width()) * out.height() * out.channel_count();
  const unsigned step = out.channel_count();
  // Only the grey channel is inverted; an alpha channel stays as it is.
  if (out.sample() == Sample::u8) {
    auto* s = out.samples<std::uint8_t>();
    for (std::size_t i = 0; i < n; i += step) s[i] = static_cast<std::uint8_t>(255 - s[i]);
  } else if (out.sample() == Sample::u16) {
    auto* s = out.samples<std::uint16_t>();
    for (std::size_t i = 0; i < n; i += step) s[i] = static_cast<std::uint16_t>(65535 - s[i]);
  }
}

// Colours stored multiplied by their opacity (associated alpha) divided
// back, as every other format of the pipeline holds them.
template <class T>
void unpremultiply(Raster& out, double full) {
  const unsigned step = out.channel_count(), colours = step - 1;
  T* s = out.samples<T>();
  const std::size_t n = std::size_t(out.width()) * out.height() * step;
  for (std::size_t i = 0; i < n; i += step) {
    const double alpha = static_cast<double>(s[i + colours]);
    if (alpha <= 0) continue;
    for (unsigned c = 0; c < colours; ++c) {
      const double v = static_cast<double>(s[i + c]) * full / alpha;
      s[i + c] = static_cast<T>(std::is_floating_point_v<T> ? v : std::min(full, v) + 0.5);
    }
  }
}

bool has_associated_alpha(TIFF* tif) {
  std::uint16_t count = 0;
  std::uint16_t* kinds = nullptr;
  return g_tiff.TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &kinds) && count >= 1 && kinds &&
         kinds[0] == EXTRASAMPLE_ASSOCALPHA;
}

// Reads wide samples as they are, then narrows them into `out`.
Status read_wide(TIFF* tif, const Description& d, Raster& out, const Messages& messages) {
  const unsigned file_bytes = d.bits / 8, keep = out.channel_count();
  std::vector<std::uint8_t> wide;
  try {
    wide.resize(std::size_t(d.width) * d.height * keep * file_bytes);
  } catch (const std::bad_alloc&) {
    return fail(kOutOfMemory);
  }
  QV_CHECK(read_direct(tif, d, Target{wide.data(), std::size_t(d.width) * keep * file_bytes, file_bytes, keep}, messages));
  const std::size_t n = std::size_t(d.width) * d.height * keep;
  if (d.format == SAMPLEFORMAT_IEEEFP) {
    const auto* from = reinterpret_cast<const double*>(wide.data());
    float* to = out.samples<float>();
    for (std::size_t i = 0; i < n; ++i) to[i] = static_cast<float>(from[i]);
  } else {
    const auto* from = reinterpret_cast<const std::uint32_t*>(wide.data());
    std::uint16_t* to = out.samples<std::uint16_t>();
    for (std::size_t i = 0; i < n; ++i) to[i] = static_cast<std::uint16_t>(from[i] >> 16);
  }
  return {};
}

Status read_rgba(TIFF* tif, const Description& d, const DecodeLimits& limits, Raster& out, const Messages& messages) {
  char why[1024] = {0};
  if (!g_tiff.TIFFRGBAImageOK(tif, why)) return fail(std::string("TIFF: ") + why);
  QV_CHECK(check_budget(limits, d.width, d.height, 4));
  out = QV_TRY(Raster::allocate(d.width, d.height, Channels::rgba, Sample::u8));
  TIFFRGBAImage image;
  if (!g_tiff.TIFFRGBAImageBegin(&image, tif, 1, why)) return fail(std::string("TIFF: ") + why);
  // Rows in storage order: the orientation is applied by the caller, like for
  // every other format.
  image.req_orientation = ORIENTATION_TOPLEFT;
  image.orientation = ORIENTATION_TOPLEFT;
  const int ok = g_tiff.TIFFRGBAImageGet(&image, reinterpret_cast<std::uint32_t*>(out.data()), d.width, d.height);
  g_tiff.TIFFRGBAImageEnd(&image);
  if (!ok) return fail(failure_text(messages, "TIFF: cannot read the image"));
  // TIFFRGBAImage packs ABGR into native 32-bit words: on little-endian
  // machines the bytes are already R, G, B, A.
  return {};
}

Result<TiffImage> decode_open(TIFF* tif, const DecodeLimits& limits, const Messages& messages) {
  const Description d = describe(tif);
  TiffImage result;
  std::uint32_t icc_size = 0;
  void* icc = nullptr;
  if (g_tiff.TIFFGetField(tif, TIFFTAG_ICCPROFILE, &icc_size, &icc) && icc && icc_size)
    result.icc.assign(static_cast<const char*>(icc), icc_size);
  if (is_direct(d)) {
    const Sample sample = d.format == SAMPLEFORMAT_IEEEFP ? Sample::f32 : d.bits >= 16 ? Sample::u16 : Sample::u8;
    const Channels channels = channels_of(d);
    const unsigned read_bytes = std::max<unsigned>(static_cast<unsigned>(sample), d.bits / 8);
    // Wide samples are held twice while they are narrowed.
    QV_CHECK(check_budget(limits, d.width, d.height,
                          static_cast<unsigned>(channels) * (static_cast<unsigned>(sample) +
                                                             (is_wide(d) ? read_bytes : 0))));
    result.raster = QV_TRY(Raster::allocate(d.width, d.height, channels, sample));
    if (is_wide(d)) QV_CHECK(read_wide(tif, d, result.raster, messages));
    else QV_CHECK(read_direct(tif, d, target_of(result.raster), messages));
    if (d.photometric == PHOTOMETRIC_MINISWHITE) invert(result.raster);
    const bool alpha = channels == Channels::rgba || channels == Channels::grey_alpha;
    if (alpha && has_associated_alpha(tif)) {
      if (sample == Sample::u8) unpremultiply<std::uint8_t>(result.raster, 255.0);
      else if (sample == Sample::u16) unpremultiply<std::uint16_t>(result.raster, 65535.0);
      else unpremultiply<float>(result.raster, 1.0);
    }
  } else {
    if (d.compression == COMPRESSION_JPEG && d.photometric == PHOTOMETRIC_YCBCR)
      g_tiff.TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    QV_CHECK(read_rgba(tif, d, limits, result.raster, messages));
  }
  return result;
}

Result<TiffImage> decode_guarded(TIFF* tif, const DecodeLimits& limits, const Messages& messages) {
  try {
    return decode_open(tif, limits, messages);
  } catch (const std::bad_alloc&) {
    return fail(kOutOfMemory);
  }
}

TIFF* open_memory(Memory& memory, Options& options) {
  return g_tiff.TIFFClientOpenExt("memory", "rm", &memory, memory_read, memory_write, memory_seek, memory_close, memory_size,
                           memory_map, memory_unmap, options.options);
}

}  // namespace

namespace {

// The library over a regular file only. It closes the descriptor it opened a
// file with, so it gets a copy.
Result<TiffHandle> open_file(const std::string& path, Options& options, const Messages& messages) {
  const fs::ReadableFile file = QV_TRY(fs::ReadableFile::open(path));
  const int fd = ::fcntl(file.fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return fail(last_os_error_text());
  TiffHandle tif(g_tiff.TIFFFdOpenExt(fd, path.c_str(), "rm", options.options));
  if (!tif) {
    ::close(fd);
    return fail(failure_text(messages, "TIFF: cannot open the file"));
  }
  return tif;
}

}  // namespace

Result<TiffImage> decode_tiff_file(const std::string& path, const DecodeLimits& limits) {
  QV_CHECK(open_tiff_library());
  Messages messages;
  Options options(messages, limits);
  const TiffHandle tif = QV_TRY(open_file(path, options, messages));
  return decode_guarded(tif.get(), limits, messages);
}

Result<TiffImage> decode_tiff_memory(std::string_view bytes, const DecodeLimits& limits) {
  QV_CHECK(open_tiff_library());
  Messages messages;
  Options options(messages, limits);
  Memory memory{bytes};
  TiffHandle tif(open_memory(memory, options));
  if (!tif) return fail(failure_text(messages, "TIFF: cannot open the data"));
  return decode_guarded(tif.get(), limits, messages);
}

namespace {

TiffDirectory directory_of(TIFF* tif) {
  const Description d = describe(tif);
  TiffDirectory out{d.width, d.height, d.spp, d.bits, d.photometric, d.format, {}};
  std::uint32_t icc_size = 0;
  void* icc = nullptr;
  if (g_tiff.TIFFGetField(tif, TIFFTAG_ICCPROFILE, &icc_size, &icc) && icc && icc_size > 0)
    out.icc.assign(static_cast<const char*>(icc), icc_size);
  return out;
}

}  // namespace

Result<TiffDirectory> read_tiff_directory(std::string_view bytes) {
  QV_CHECK(open_tiff_library());
  Messages messages;
  Options options(messages, DecodeLimits{});
  Memory memory{bytes};
  TiffHandle tif(open_memory(memory, options));
  if (!tif) return fail(failure_text(messages, "TIFF: cannot open the data"));
  return directory_of(tif.get());
}

}  // namespace quorvel::pipeline
