#pragma once
// The work of the modes between opening the RAW file and closing it. Each one
// ends by printing its single result line on standard output.

#include <cstdint>
#include <string>
#include <vector>

#include "sdk.h"

namespace nefhost {

struct Size {
  std::uint32_t width;
  std::uint32_t height;
};

// At most half the size and a long edge of at most `target`, never below one
// pixel a side.
Size scale_to_target(std::uint32_t width, std::uint32_t height, double target);

// The codes the SDK can change for this file, and the full developed size.
void run_info(const Sdk& sdk);

// The SDK's automatic white balance, computed on a small analysis image.
void run_auto_white_balance(const Sdk& sdk);

// Modes "render", "render16" and "preview": develops with the settings in
// positions 5 to 9 and writes raw RGB to position 3.
void run_render(const Sdk& sdk, const std::vector<std::string>& args);

}  // namespace nefhost
