#include "pipeline/codecs/png_fast.h"

#include <libdeflate.h>

#include <cstring>
#include <memory>
#include <new>

#include "core/opened_library.h"
#include "pipeline/image/layouts.h"
#include "pipeline/image/limits.h"

namespace quorvel::pipeline {

namespace {

// libdeflate, opened on the first PNG written rather than linked: most
// commands write none.
#define QV_DEFLATE_FUNCTIONS(F)                                                                        \
  F(libdeflate_alloc_compressor) F(libdeflate_crc32) F(libdeflate_free_compressor) F(libdeflate_zlib_compress) \
  F(libdeflate_zlib_compress_bound)
QV_LIBRARY_TABLE(DeflateLibrary, QV_DEFLATE_FUNCTIONS);

// Filled once, before the first call through it (the entry below opens it first).
DeflateLibrary g_deflate;

Status open_deflate_library() {
  return open_library_once(g_deflate, kDeflateLibrary);
}

constexpr int kDeflateLevel = 1;
// IDAT chunks are cut at this size (a chunk may hold at most 2^31 − 1 bytes).
constexpr std::size_t kChunkBytes = std::size_t(1) << 30;

void put_u32(std::string& out, std::uint32_t v) {
  const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  out.append(b, 4);
}

void put_chunk(std::string& out, const char* type, const std::uint8_t* data, std::size_t length) {
  put_u32(out, static_cast<std::uint32_t>(length));
  const std::size_t start = out.size();
  out.append(type, 4);
  if (length > 0) out.append(reinterpret_cast<const char*>(data), length);
  put_u32(out, g_deflate.libdeflate_crc32(0, out.data() + start, length + 4));
}

int colour_type(Channels channels) {
  switch (channels) {
    case Channels::grey: return 0;
    case Channels::grey_alpha: return 4;
    case Channels::rgb: return 2;
    case Channels::rgba: return 6;
  }
  return 2;
}

struct CompressorFree {
  void operator()(libdeflate_compressor* c) const { g_deflate.libdeflate_free_compressor(c); }
};

}  // namespace

Result<std::string> encode_png_fast(const Raster& image) {
  QV_CHECK(open_deflate_library());
  if (image.sample() == Sample::f32)
    return fail("The PNG encoder does not support the color type " + layout_name(image.channels(), image.sample()));
  if (image.empty()) return fail(kEmptyImage);
  try {
    const std::size_t row = image.row_bytes(), line = row + 1;
    const bool deep = image.sample() == Sample::u16;
    // Filtered rows: the filter byte, then each byte minus the byte above it
    // (16-bit samples big-endian, as PNG stores them).
    auto filtered = std::make_unique_for_overwrite<std::uint8_t[]>(line * image.height());
    advise_huge_pages(filtered.get(), line * image.height());
    for_each_row(image.height(), row, [&](std::uint32_t y) {
      std::uint8_t* out = filtered.get() + line * y;
      out[0] = 2;
      const std::uint8_t* cur = image.row(y);
      const std::uint8_t* up = y > 0 ? image.row(y - 1) : nullptr;
      for (std::size_t i = 0; i < row; ++i) {
        const std::size_t from = deep ? (i ^ 1) : i;  // swap the bytes of each sample
        out[1 + i] = static_cast<std::uint8_t>(cur[from] - (up ? up[from] : 0));
      }
    });
    std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(
        g_deflate.libdeflate_alloc_compressor(kDeflateLevel));
    if (!compressor) return fail(kOutOfMemory);
    const std::size_t input = line * image.height();
    const std::size_t bound = g_deflate.libdeflate_zlib_compress_bound(compressor.get(), input);
    auto compressed = std::make_unique_for_overwrite<std::uint8_t[]>(bound);
    advise_huge_pages(compressed.get(), bound);
    const std::size_t size =
        g_deflate.libdeflate_zlib_compress(compressor.get(), filtered.get(), input, compressed.get(), bound);
    if (size == 0) return fail("PNG encoding failed");
    filtered.reset();

    std::string out;
    out.reserve(size + 128);
    out.append("\x89PNG\r\n\x1a\n", 8);
    std::uint8_t header[13];
    const std::uint32_t dims[2] = {image.width(), image.height()};
    for (int k = 0; k < 2; ++k)
      for (int b = 0; b < 4; ++b) header[k * 4 + b] = static_cast<std::uint8_t>(dims[k] >> (24 - 8 * b));
    header[8] = deep ? 16 : 8;
    header[9] = static_cast<std::uint8_t>(colour_type(image.channels()));
    header[10] = header[11] = header[12] = 0;
    put_chunk(out, "IHDR", header, sizeof header);
    for (std::size_t at = 0; at < size; at += kChunkBytes)
      put_chunk(out, "IDAT", compressed.get() + at, std::min(kChunkBytes, size - at));
    put_chunk(out, "IEND", nullptr, 0);
    return out;
  } catch (const std::bad_alloc&) {
    return fail(kOutOfMemory);
  }
}

}  // namespace quorvel::pipeline
