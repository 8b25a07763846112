#pragma once
// The Picture Control code the SDK reports, turned into what NX Studio's
// Picture Control filter takes: its PictureControl number, the saved-process
// flag and the preset's complete data block.

#include <cstdint>
#include <optional>
#include <string>

namespace quorvel::nikon {

struct PictureControlPreset {
  std::uint32_t picture_control = 0;
  std::uint32_t saved_pic_con_process = 0;
  std::string data;  // the data block in base64 lines of 60 characters
};

// None for as shot (1) and every code without a known preset.
std::optional<PictureControlPreset> picture_control_preset(std::uint32_t code);

}  // namespace quorvel::nikon
