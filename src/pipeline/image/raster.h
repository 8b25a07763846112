#pragma once
// Decoded pixels in the layouts the decoders produce and the encoders take:
// grey, grey with alpha, RGB and RGBA, with 8-bit, 16-bit or 32-bit float
// samples, interleaved, rows top to bottom without padding.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/result.h"

namespace quorvel::pipeline {

enum class Channels : std::uint8_t { grey = 1, grey_alpha = 2, rgb = 3, rgba = 4 };
enum class Sample : std::uint8_t { u8 = 1, u16 = 2, f32 = 4 };

class Raster {
 public:
  Raster() = default;
  Raster(Raster&&) noexcept = default;
  Raster& operator=(Raster&&) noexcept = default;

  // Uninitialised pixels; an allocation that fails is a message, not a crash.
  static Result<Raster> allocate(std::uint32_t width, std::uint32_t height, Channels channels, Sample sample);
  // Pixels in memory that a decoder made and hands over without a copy (rows
  // one after another, no padding); `release` gives them back to it when the
  // raster lets go of them.
  static Raster adopt(std::uint32_t width, std::uint32_t height, Channels channels, Sample sample,
                      std::uint8_t* pixels, std::function<void(std::uint8_t*)> release);

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  Channels channels() const { return channels_; }
  Sample sample() const { return sample_; }
  unsigned channel_count() const { return static_cast<unsigned>(channels_); }
  unsigned sample_bytes() const { return static_cast<unsigned>(sample_); }
  std::size_t pixel_bytes() const { return std::size_t(channel_count()) * sample_bytes(); }
  std::size_t row_bytes() const { return pixel_bytes() * width_; }
  std::size_t size_bytes() const { return row_bytes() * height_; }
  bool has_alpha() const { return channels_ == Channels::grey_alpha || channels_ == Channels::rgba; }
  bool empty() const { return !bytes_; }

  std::uint8_t* data() { return bytes_.get(); }
  const std::uint8_t* data() const { return bytes_.get(); }
  std::uint8_t* row(std::uint32_t y) { return data() + row_bytes() * y; }
  const std::uint8_t* row(std::uint32_t y) const { return data() + row_bytes() * y; }
  template <class T> T* samples() { return reinterpret_cast<T*>(data()); }
  template <class T> const T* samples() const { return reinterpret_cast<const T*>(data()); }

  Result<Raster> clone() const;

 private:
  std::uint32_t width_ = 0, height_ = 0;
  Channels channels_ = Channels::rgb;
  Sample sample_ = Sample::u8;
  std::unique_ptr<std::uint8_t[], std::function<void(std::uint8_t*)>> bytes_;
};

// Asks the system to back a large block with huge pages, which makes touching
// it for the first time far cheaper (advice only; Raster::allocate does it).
void advise_huge_pages(void* data, std::size_t bytes);

// The layout's name as the encoders report it ("Rgb32F", "La16", ...).
std::string layout_name(Channels channels, Sample sample);

// 8-bit RGB: 16-bit samples become (v + 128) / 257, floats clamp to 0..1 and
// round, alpha is dropped, a grey value fills all three channels.
Result<Raster> to_rgb8(const Raster& source);

// Every 16-bit grey sample v becomes v, v, v.
Result<Raster> expand_grey_to_rgb(const Raster& grey16);

// Scales samples of `bits` significant bits (as some decoders deliver deep
// colour) up to the full 16-bit range in place.
void widen_to_16_bits(Raster& raster, unsigned bits);

}  // namespace quorvel::pipeline
