#pragma once
// What the stand-in offers for a camera: capability flags and code lists.
// Compact cameras (the "COOLPIX" models, NRW files) offer less, so that a
// caller's probing sees codes refused.

#include <cstdint>
#include <string_view>
#include <vector>

namespace nkstandin {

namespace capability {
inline constexpr std::uint32_t kQuality = 0x2;
inline constexpr std::uint32_t kExposure = 0x4;
inline constexpr std::uint32_t kWhiteBalance = 0x8;
inline constexpr std::uint32_t kNoiseReduction = 0x20;
inline constexpr std::uint32_t kPictureControl = 0x40;
inline constexpr std::uint32_t kActiveDLighting = 0x2000;
}  // namespace capability

inline constexpr std::uint32_t kAsShot = 1;
inline constexpr std::uint32_t kAutoWhiteBalance = 4096;

struct CameraOffers {
  std::uint32_t capabilities;
  std::vector<std::uint32_t> white_balances;  // without 1, which is always accepted
  std::vector<std::uint32_t> noise_reductions;
  std::vector<std::uint32_t> active_d_lightings;
  std::vector<std::uint32_t> picture_controls;  // as listed, 1 included
};

CameraOffers offers_for_model(std::string_view model);

bool offers(const std::vector<std::uint32_t>& codes, std::uint32_t code);

// Kelvin of a white-balance preset (0 for automatic); 0 for unknown codes.
std::uint32_t preset_kelvin(std::uint32_t code);

}  // namespace nkstandin
