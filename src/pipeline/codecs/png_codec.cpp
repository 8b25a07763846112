#include "pipeline/codecs/png_codec.h"

#include <png.h>

#include <cstring>
#include <new>
#include <vector>

#include "pipeline/codecs/png_fast.h"

namespace quorvel::pipeline {

namespace {

// Ancillary chunks are capped so that a compressed text or profile chunk
// cannot expand without bound, nor a file carry millions of them.
constexpr png_alloc_size_t kMaxChunkBytes = 64u << 20;
constexpr png_uint_32 kMaxCachedChunks = 1000;

struct Messages {
  std::string text;
};

void on_error(png_structp png, png_const_charp message) {
  auto* messages = static_cast<Messages*>(png_get_error_ptr(png));
  if (messages) messages->text = message ? message : "PNG error";
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

struct Reader {
  std::string_view bytes;
  std::size_t at = 0;
};

void read_bytes(png_structp png, png_bytep out, png_size_t length) {
  auto* reader = static_cast<Reader*>(png_get_io_ptr(png));
  if (length > reader->bytes.size() - reader->at) png_error(png, "Read Error: file truncated");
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
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  }
};

bool run_decode(DecodeRun& s) {
  if (setjmp(png_jmpbuf(s.png))) return false;
  png_set_read_fn(s.png, &s.reader, read_bytes);
  png_set_user_limits(s.png, 0x7fffffff, 0x7fffffff);
  png_set_chunk_malloc_max(s.png, kMaxChunkBytes);
  png_set_chunk_cache_max(s.png, kMaxCachedChunks);
  png_read_info(s.png, s.info);
  png_uint_32 width = 0, height = 0;
  int depth = 0, colour = 0, interlace = 0;
  png_get_IHDR(s.png, s.info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
  {
    // The layout after the expansions below, checked before libpng sizes its
    // row buffers.
    const bool alpha = (colour & PNG_COLOR_MASK_ALPHA) || png_get_valid(s.png, s.info, PNG_INFO_tRNS);
    const std::uint64_t channels = ((colour & PNG_COLOR_MASK_COLOR) ? 3 : 1) + (alpha ? 1 : 0);
    Status budget = check_budget(s.limits, width, height, channels * (depth == 16 ? 2 : 1));
    if (!budget) {
      s.messages.text = budget.error();
      return false;
    }
  }
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(s.png);
  if (png_get_valid(s.png, s.info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(s.png);
  if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(s.png);
  if (depth == 16) png_set_swap(s.png);
  png_set_interlace_handling(s.png);
  png_read_update_info(s.png, s.info);
  const int channels = png_get_channels(s.png, s.info);
  const int out_depth = png_get_bit_depth(s.png, s.info);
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
  if (png_get_rowbytes(s.png, s.info) != s.out.row_bytes()) {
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
  png_read_image(s.png, s.rows.data());
  png_read_end(s.png, nullptr);
  return true;
}

struct Writer {
  std::string bytes;
};

void write_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* writer = static_cast<Writer*>(png_get_io_ptr(png));
  try {
    writer->bytes.append(reinterpret_cast<const char*>(data), length);
  } catch (const std::bad_alloc&) {
    png_error(png, kOutOfMemory);
  }
}

void flush_bytes(png_structp) {}

struct EncodeRun {
  png_structp png = nullptr;
  png_infop info = nullptr;
  Messages messages;
  Writer writer;
  ~EncodeRun() {
    if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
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
  if (setjmp(png_jmpbuf(s.png))) return false;
  png_set_write_fn(s.png, &s.writer, write_bytes, flush_bytes);
  const int depth = image.sample() == Sample::u16 ? 16 : 8;
  png_set_IHDR(s.png, s.info, image.width(), image.height(), depth, colour_type(image.channels()),
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(s.png, s.info);
  if (depth == 16) png_set_swap(s.png);
  for (std::uint32_t y = 0; y < image.height(); ++y) png_write_row(s.png, const_cast<png_bytep>(image.row(y)));
  png_write_end(s.png, nullptr);
  return true;
}

}  // namespace

Result<Raster> decode_png(std::string_view bytes, const DecodeLimits& limits) {
  DecodeRun s;
  s.reader.bytes = bytes;
  s.limits = limits;
  s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s.messages, on_error, on_warning);
  if (!s.png) return fail(kOutOfMemory);
  s.info = png_create_info_struct(s.png);
  if (!s.info) return fail(kOutOfMemory);
  if (!run_decode(s)) return fail(s.messages.text.empty() ? std::string("PNG decoding failed") : s.messages.text);
  return std::move(s.out);
}

Result<std::string> encode_png(const Raster& image, PngCompression compression) {
  if (compression == PngCompression::fast) return encode_png_fast(image);
  if (image.sample() == Sample::f32)
    return fail("The PNG encoder does not support the color type " + layout_name(image.channels(), image.sample()));
  EncodeRun s;
  s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s.messages, on_error, on_warning);
  if (!s.png) return fail(kOutOfMemory);
  s.info = png_create_info_struct(s.png);
  if (!s.info) return fail(kOutOfMemory);
  if (!run_encode(s, image)) return fail(s.messages.text.empty() ? std::string("PNG encoding failed") : s.messages.text);
  return std::move(s.writer.bytes);
}

}  // namespace quorvel::pipeline
