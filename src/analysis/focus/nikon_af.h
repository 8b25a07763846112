#pragma once
// The autofocus point a few 51-point Nikon bodies record in their maker note,
// as a position relative to the frame, so that focus scoring can look where the
// camera focused.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::analysis {

struct RelativePoint {
  double x = 0;  // 0 … 1, left to right
  double y = 0;  // 0 … 1, top to bottom
};

// TIFF data (a TIFF header at its start) in the byte order it announces.
struct TiffView {
  std::string data;
  bool big_endian = false;
};

// Where the camera's 51 points lie, in pixels of its full frame.
struct AfLayout {
  double width = 0;
  double height = 0;
  double column_x[11] = {};
  double centre_row_y[5] = {};  // columns 4, 5 and 6
  double other_row_y[5] = {};
};

struct AfCell {
  int column = 0;  // 0 … 10
  int row = 0;     // 0 … 4, A … E
};

// The EXIF TIFF data of a TIFF-based file or of a JPEG's APP1 "Exif" segment,
// from the first 512 KiB of the file only.
std::optional<TiffView> read_exif_tiff(const std::string& image_path);
std::optional<TiffView> exif_tiff_from_bytes(std::string_view head);
// The value bytes of `tag` in the IFD at `ifd_offset`.
std::optional<std::string_view> find_tiff_tag(const TiffView& tiff, std::uint32_t ifd_offset, std::uint16_t tag);
std::optional<AfLayout> af_layout_for_model(std::string_view model);
// The primary AF point of a shot in AF-C.
std::optional<AfCell> parse_nikon_af_info(std::string_view maker_note);
RelativePoint read_nikon_af_point(const AfLayout& layout, int column, int row);

std::optional<RelativePoint> find_af_point(const std::string& image_path);

}  // namespace quorvel::analysis
