#pragma once
// Small NEF/NRW stand-ins for the Nikon road: DNG-structured files (linear RGB,
// 16 bits, uncompressed) with Make "NIKON CORPORATION" (by default), which LibRaw opens and
// develops like a camera file. The file extension is the caller's choice.

#include <array>
#include <cstdint>
#include <string>

namespace quorvel::testing {

// LibRaw refuses pictures with a side below 22 pixels; smaller full sizes are
// what the stand-in's NKSDK_STANDIN_FULL_SIZE hook is for.
inline constexpr std::uint32_t kMinFixtureSide = 22;

struct NefFixture {
  std::string make = "NIKON CORPORATION";
  std::string model = "NIKON D850";
  std::uint32_t width = 96;
  std::uint32_t height = 64;
  // Written as stored, including values outside 1..8 (0, 9, ...).
  std::uint16_t orientation = 1;
  bool has_orientation = true;
  // The camera's neutral under the shooting light: about 4000 K for a camera that sees sRGB primaries.
  std::array<double, 3> as_shot_neutral = {1.0, 0.6535, 0.3769};
};

// Writes the fixture; throws std::runtime_error with a reason on failure.
void write_nef_fixture(const std::string& path, const NefFixture& shape);

// The stored picture has a saturated red block in its top-left corner (the
// first quarter of each side, at least one pixel) on a neutral grey ramp, so
// a test can tell where the stored top-left corner ended up.
bool is_marker_pixel(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height);

}  // namespace quorvel::testing
