#include "pipeline/image/raster.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "pipeline/image/limits.h"

namespace quorvel::pipeline {

Result<Raster> Raster::allocate(std::uint32_t width, std::uint32_t height, Channels channels, Sample sample) {
  if (width == 0 || height == 0) return fail(kEmptyImage);
  Raster r;
  r.width_ = width;
  r.height_ = height;
  r.channels_ = channels;
  r.sample_ = sample;
  const std::uint64_t bytes = std::uint64_t(width) * height * r.pixel_bytes();
  if (bytes / r.pixel_bytes() / width != height) return fail(image_too_large_text(width, height));
  try {
    r.bytes_ = {std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(bytes)).release(),
                std::default_delete<std::uint8_t[]>()};
  } catch (const std::bad_alloc&) {
    return fail(kOutOfMemory);
  }
  if (!r.bytes_) return fail(kOutOfMemory);
  advise_huge_pages(r.bytes_.get(), static_cast<std::size_t>(bytes));
  return r;
}

Raster Raster::adopt(std::uint32_t width, std::uint32_t height, Channels channels, Sample sample,
                     std::uint8_t* pixels, std::function<void(std::uint8_t*)> release) {
  Raster r;
  r.width_ = width;
  r.height_ = height;
  r.channels_ = channels;
  r.sample_ = sample;
  r.bytes_ = {pixels, std::move(release)};
  return r;
}

void advise_huge_pages(void* data, std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHuge = std::uintptr_t(2) << 20;
  if (bytes < 4 * kHuge) return;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + kHuge - 1) & ~(kHuge - 1), end = (start + bytes) & ~(kHuge - 1);
  ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

Result<Raster> Raster::clone() const {
  auto copy = QV_TRY(allocate(width_, height_, channels_, sample_));
  std::memcpy(copy.data(), data(), size_bytes());
  return copy;
}

std::string layout_name(Channels channels, Sample sample) {
  std::string name;
  switch (channels) {
    case Channels::grey: name = "L"; break;
    case Channels::grey_alpha: name = "La"; break;
    case Channels::rgb: name = "Rgb"; break;
    case Channels::rgba: name = "Rgba"; break;
  }
  switch (sample) {
    case Sample::u8: return name + "8";
    case Sample::u16: return name + "16";
    case Sample::f32: return name + "32F";
  }
  return name;
}

namespace {

inline std::uint8_t to8(std::uint8_t v) { return v; }
inline std::uint8_t to8(std::uint16_t v) { return static_cast<std::uint8_t>((std::uint32_t(v) + 128) / 257); }
inline std::uint8_t to8(float v) {
  if (!(v > 0.0f)) return 0;  // NaN too
  if (v >= 1.0f) return 255;
  return static_cast<std::uint8_t>(std::lround(v * 255.0f));
}

template <class T>
void convert_rows_to_rgb8(const Raster& src, Raster& dst) {
  const unsigned n = src.channel_count();
  const bool grey = n <= 2;
  const std::size_t pixels = std::size_t(src.width()) * src.height();
  const T* in = src.samples<T>();
  std::uint8_t* out = dst.data();
  for (std::size_t i = 0; i < pixels; ++i, in += n, out += 3) {
    if (grey) {
      out[0] = out[1] = out[2] = to8(in[0]);
    } else {
      out[0] = to8(in[0]);
      out[1] = to8(in[1]);
      out[2] = to8(in[2]);
    }
  }
}

}  // namespace

Result<Raster> to_rgb8(const Raster& source) {
  if (source.channels() == Channels::rgb && source.sample() == Sample::u8) return source.clone();
  auto out = QV_TRY(Raster::allocate(source.width(), source.height(), Channels::rgb, Sample::u8));
  switch (source.sample()) {
    case Sample::u8: convert_rows_to_rgb8<std::uint8_t>(source, out); break;
    case Sample::u16: convert_rows_to_rgb8<std::uint16_t>(source, out); break;
    case Sample::f32: convert_rows_to_rgb8<float>(source, out); break;
  }
  return out;
}

Result<Raster> expand_grey_to_rgb(const Raster& grey16) {
  auto out = QV_TRY(Raster::allocate(grey16.width(), grey16.height(), Channels::rgb, Sample::u16));
  const std::size_t pixels = std::size_t(grey16.width()) * grey16.height();
  const std::uint16_t* in = grey16.samples<std::uint16_t>();
  const unsigned step = grey16.channel_count();
  std::uint16_t* o = out.samples<std::uint16_t>();
  for (std::size_t i = 0; i < pixels; ++i, in += step, o += 3) o[0] = o[1] = o[2] = in[0];
  return out;
}

void widen_to_16_bits(Raster& raster, unsigned bits) {
  if (raster.sample() != Sample::u16 || bits == 0 || bits >= 16) return;
  const std::size_t count = std::size_t(raster.width()) * raster.height() * raster.channel_count();
  const std::uint32_t max_in = (1u << bits) - 1;
  std::uint16_t* s = raster.samples<std::uint16_t>();
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t v = std::min<std::uint32_t>(s[i], max_in);
    s[i] = static_cast<std::uint16_t>((v * 65535u + max_in / 2) / max_in);
  }
}

}  // namespace quorvel::pipeline
