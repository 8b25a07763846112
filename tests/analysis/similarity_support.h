#pragma once
// Pictures, image files and a recording progress channel for the similarity tests.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/json.h"
#include "pipeline/codecs/jpeg_codec.h"
#include "pipeline/codecs/png_codec.h"
#include "pipeline/image/raster.h"
#include "platform/window_host.h"

namespace quorvel::testing {

// 8-bit RGB; `value(x, y)` gives the grey level of each pixel.
inline pipeline::Raster grey_picture(std::uint32_t width, std::uint32_t height,
                                     const std::function<std::uint8_t(std::uint32_t, std::uint32_t)>& value) {
  auto raster = pipeline::Raster::allocate(width, height, pipeline::Channels::rgb, pipeline::Sample::u8);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = raster->row(y) + 3 * x;
      p[0] = p[1] = p[2] = value(x, y);
    }
  return std::move(*raster);
}

// A smooth pattern that differs per seed, so different seeds hash apart.
inline pipeline::Raster pattern_picture(int seed, std::uint32_t width = 64, std::uint32_t height = 48) {
  return grey_picture(width, height, [seed](std::uint32_t x, std::uint32_t y) {
    const std::uint32_t v = (seed % 2 == 0) ? x * 4 + (seed * 37) % 50 : y * 5 + (seed * 53) % 40;
    return static_cast<std::uint8_t>(((seed / 2) % 2 == 0) ? v % 256 : 255 - v % 256);
  });
}

inline std::string jpeg_bytes(const pipeline::Raster& picture) { return *pipeline::encode_jpeg(picture, 95); }
inline std::string png_bytes(const pipeline::Raster& picture) { return *pipeline::encode_png(picture); }

class RecordingChannel : public platform::Channel {
 public:
  // Runs for every message, after it was recorded.
  std::function<void(int)> on_percent;
  void send(const Json& message) override {
    {
      std::lock_guard lock(mutex_);
      percents_.push_back(message.get<int>());
    }
    if (on_percent) on_percent(message.get<int>());
  }
  std::vector<int> percents() {
    std::lock_guard lock(mutex_);
    return percents_;
  }

 private:
  std::mutex mutex_;
  std::vector<int> percents_;
};

}  // namespace quorvel::testing
