#include "pipeline/codecs/png_codec.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <new>
#include <vector>

#include "core/opened_library.h"
#include "pipeline/codecs/png_fast.h"

namespace quorvel::pipeline {

namespace {

// libpng, opened on the first PNG read or written in the standard kind rather
// than linked: the cache's own PNG files are written by png_fast.cpp, and most
// commands read none. png_jmpbuf() is written out below as the call it stands
// for, so that it goes through the table too.
#define QV_PNG_FUNCTIONS(F)                                                                                   \
  F(png_create_info_struct) F(png_create_read_struct) F(png_create_write_struct) F(png_destroy_read_struct)   \
  F(png_destroy_write_struct) F(png_error) F(png_get_IHDR) F(png_get_bit_depth) F(png_get_channels)           \
  F(png_get_error_ptr) F(png_get_io_ptr) F(png_get_rowbytes) F(png_get_valid) F(png_longjmp) F(png_read_end)  \
  F(png_read_image) F(png_read_info) F(png_read_update_info) F(png_set_IHDR) F(png_set_chunk_cache_max)       \
  F(png_set_chunk_malloc_max) F(png_set_expand_gray_1_2_4_to_8) F(png_set_interlace_handling)                 \
  F(png_set_keep_unknown_chunks) F(png_set_longjmp_fn) F(png_set_palette_to_rgb) F(png_set_read_fn)           \
  F(png_set_swap) F(png_set_tRNS_to_alpha) F(png_set_user_limits) F(png_set_write_fn) F(png_write_end) F(png_write_info) F(png_write_row)
QV_LIBRARY_TABLE(PngLibrary, QV_PNG_FUNCTIONS);

// Filled once, before the first call through it (every entry below opens it first).
PngLibrary g_png;

Status open_png_library() {
  return open_library_once(g_png, kPngLibrary);
}

// Ancillary chunks are capped so that a compressed text or profile chunk
// cannot expand without bound, nor a file carry millions of them.
constexpr png_alloc_size_t kMaxChunkBytes = 64u << 20;
constexpr png_uint_32 kMaxCachedChunks = 1000;

// The known chunks that say nothing about the pixels the decoder makes (text,
// colour, dates, palettes' histograms, EXIF: whoever needs them reads the
// container itself). libpng skips them unread instead of allocating what they
// declare: its size limit is only a warning, and a 57-byte file whose text
// chunk declares a gigabyte made it allocate and clear that gigabyte.
constexpr png_byte kSkippedChunks[] =
    "bKGD\0cHRM\0cICP\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0sBIT\0sCAL\0sPLT\0sRGB\0sTER\0"
    "tEXt\0tIME\0zTXt";

struct Messages {
  std::string text;
};

void on_error(png_structp png, png_const_charp message) {
  auto* messages = static_cast<Messages*>(g_png.png_get_error_ptr(png));
  if (messages) messages->text = message ? message : "PNG error";
  g_png.png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

struct Reader {
  std::string_view bytes;
  std::size_t at = 0;
};

void read_bytes(png_structp png, png_bytep out, png_size_t length) {
  auto* reader = static_cast<Reader*>(g_png.png_get_io_ptr(png));
  if (length > reader->bytes.size() - reader->at) g_png.png_error(png, "Read Error: file truncated");
  std::memcpy(out, reader->bytes.data() + reader->at, length);
  reader->at += length;
}

struct DecodeRun {
  png_structp png = nullptr;
  png_infop info = nullptr;
  Messages messages;
  Reader reader;
  DecodeLimits limits;
  Raster out;
  std::vector<png_bytep> rows;
  ~DecodeRun() {
    if (png) g_png.png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  }
};

bool run_decode(DecodeRun& s) {
  if (setjmp(*g_png.png_set_longjmp_fn(s.png, longjmp, sizeof(jmp_buf)))) return false;
  g_png.png_set_read_fn(s.png, &s.reader, read_bytes);
  g_png.png_set_user_limits(s.png, 0x7fffffff, 0x7fffffff);
  g_png.png_set_chunk_malloc_max(s.png, kMaxChunkBytes);
  g_png.png_set_chunk_cache_max(s.png, kMaxCachedChunks);
  g_png.png_set_keep_unknown_chunks(s.png, PNG_HANDLE_CHUNK_NEVER, kSkippedChunks, sizeof kSkippedChunks / 5);
  g_png.png_read_info(s.png, s.info);
  png_uint_32 width = 0, height = 0;
  int depth = 0, colour = 0, interlace = 0;
  g_png.png_get_IHDR(s.png, s.info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
  {
    // The layout after the expansions below, checked before libpng sizes its
    // row buffers.
    const bool alpha = (colour & PNG_COLOR_MASK_ALPHA) || g_png.png_get_valid(s.png, s.info, PNG_INFO_tRNS);
    const std::uint64_t channels = ((colour & PNG_COLOR_MASK_COLOR) ? 3 : 1) + (alpha ? 1 : 0);
    Status budget = check_budget(s.limits, width, height, channels * (depth == 16 ? 2 : 1));
    if (!budget) {
      s.messages.text = budget.error();
      return false;
    }
  }
  if (colour == PNG_COLOR_TYPE_PALETTE) g_png.png_set_palette_to_rgb(s.png);
  if (g_png.png_get_valid(s.png, s.info, PNG_INFO_tRNS)) g_png.png_set_tRNS_to_alpha(s.png);
  if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) g_png.png_set_expand_gray_1_2_4_to_8(s.png);
  if (depth == 16) g_png.png_set_swap(s.png);
  g_png.png_set_interlace_handling(s.png);
  g_png.png_read_update_info(s.png, s.info);
  const int channels = g_png.png_get_channels(s.png, s.info);
  const int out_depth = g_png.png_get_bit_depth(s.png, s.info);
  if (channels < 1 || channels > 4 || (out_depth != 8 && out_depth != 16)) {
    s.messages.text = "unsupported PNG layout";
    return false;
  }
  {
    auto allocated = Raster::allocate(width, height, static_cast<Channels>(channels),
                                      out_depth == 16 ? Sample::u16 : Sample::u8);
    if (!allocated) {
      s.messages.text = allocated.error();
      return false;
    }
    s.out = std::move(*allocated);
  }
  if (g_png.png_get_rowbytes(s.png, s.info) != s.out.row_bytes()) {
    s.messages.text = "unsupported PNG layout";
    return false;
  }
  try {
    s.rows.resize(height);
  } catch (const std::bad_alloc&) {
    s.messages.text = kOutOfMemory;
    return false;
  }
  for (png_uint_32 y = 0; y < height; ++y) s.rows[y] = s.out.row(y);
  g_png.png_read_image(s.png, s.rows.data());
  g_png.png_read_end(s.png, nullptr);
  return true;
}

struct Writer {
  std::string bytes;
};

void write_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* writer = static_cast<Writer*>(g_png.png_get_io_ptr(png));
  try {
    writer->bytes.append(reinterpret_cast<const char*>(data), length);
  } catch (const std::bad_alloc&) {
    g_png.png_error(png, kOutOfMemory);
  }
}

void flush_bytes(png_structp) {}

struct EncodeRun {
  png_structp png = nullptr;
  png_infop info = nullptr;
  Messages messages;
  Writer writer;
  ~EncodeRun() {
    if (png) g_png.png_destroy_write_struct(&png, info ? &info : nullptr);
  }
};

int colour_type(Channels channels) {
  switch (channels) {
    case Channels::grey: return PNG_COLOR_TYPE_GRAY;
    case Channels::grey_alpha: return PNG_COLOR_TYPE_GRAY_ALPHA;
    case Channels::rgb: return PNG_COLOR_TYPE_RGB;
    case Channels::rgba: return PNG_COLOR_TYPE_RGBA;
  }
  return PNG_COLOR_TYPE_RGB;
}

bool run_encode(EncodeRun& s, const Raster& image) {
  if (setjmp(*g_png.png_set_longjmp_fn(s.png, longjmp, sizeof(jmp_buf)))) return false;
  g_png.png_set_write_fn(s.png, &s.writer, write_bytes, flush_bytes);
  const int depth = image.sample() == Sample::u16 ? 16 : 8;
  g_png.png_set_IHDR(s.png, s.info, image.width(), image.height(), depth, colour_type(image.channels()),
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  g_png.png_write_info(s.png, s.info);
  if (depth == 16) g_png.png_set_swap(s.png);
  for (std::uint32_t y = 0; y < image.height(); ++y) g_png.png_write_row(s.png, const_cast<png_bytep>(image.row(y)));
  g_png.png_write_end(s.png, nullptr);
  return true;
}

}  // namespace

Result<Raster> decode_png(std::string_view bytes, const DecodeLimits& limits) {
  QV_CHECK(open_png_library());
  DecodeRun s;
  s.reader.bytes = bytes;
  s.limits = limits;
  s.png = g_png.png_create_read_struct(PNG_LIBPNG_VER_STRING, &s.messages, on_error, on_warning);
  if (!s.png) return fail(kOutOfMemory);
  s.info = g_png.png_create_info_struct(s.png);
  if (!s.info) return fail(kOutOfMemory);
  if (!run_decode(s)) return fail(s.messages.text.empty() ? std::string("PNG decoding failed") : s.messages.text);
  return std::move(s.out);
}

Result<std::string> encode_png(const Raster& image, PngCompression compression) {
  if (compression == PngCompression::fast) return encode_png_fast(image);
  QV_CHECK(open_png_library());
  if (image.sample() == Sample::f32)
    return fail("The PNG encoder does not support the color type " + layout_name(image.channels(), image.sample()));
  EncodeRun s;
  s.png = g_png.png_create_write_struct(PNG_LIBPNG_VER_STRING, &s.messages, on_error, on_warning);
  if (!s.png) return fail(kOutOfMemory);
  s.info = g_png.png_create_info_struct(s.png);
  if (!s.info) return fail(kOutOfMemory);
  if (!run_encode(s, image)) return fail(s.messages.text.empty() ? std::string("PNG encoding failed") : s.messages.text);
  return std::move(s.writer.bytes);
}

}  // namespace quorvel::pipeline
