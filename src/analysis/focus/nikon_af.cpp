/*
 * Turns a photo file into the position of its autofocus point, as fractions of the frame.
 * find_af_point drives the chain: it takes the TIFF data from the head of the file, picks a point
 * layout by camera model and follows the Exif pointer to the maker note, whose point number
 * becomes a grid cell and then a position. A missing or unfit value at a step ends the search with
 * none.
 */
#include "analysis/focus/nikon_af.h"

#include <array>

#include "core/file_ops.h"
#include "container/exif_tags.h"
#include "container/jpeg_walk.h"
#include "container/tiff_walk.h"

namespace quorvel::analysis {

namespace {

// The head of the file that is read: as far as its JPEG walk may reach.
constexpr std::size_t kExifReadLimit = pipeline::kAfPointWalk.reach;

using namespace pipeline::exif_tag;

// Used for the D750. The middle point falls on the centre of the frame: 3008 / 6016 and 2008 /
// 4016 are both 0.5.
const AfLayout kLayoutA{6016, 4016,
                        {1648, 1903, 2158, 2413, 2728, 3008, 3288, 3603, 3858, 4113, 4368},
                        {1488, 1738, 2008, 2278, 2528},
                        {1568, 1788, 2008, 2228, 2448}};
const AfLayout kLayoutB{7360, 4912,
                        {1850, 2195, 2540, 2885, 3285, 3680, 4075, 4475, 4820, 5165, 5510},
                        {1716, 2086, 2456, 2826, 3196},
                        {1816, 2136, 2456, 2776, 3096}};

// The names of the primary point numbers 1 … 51: row letter and position.
constexpr std::array<const char*, 51> kPointNames = {
    "C6", "B6", "A5", "D6", "E5", "C7", "B7", "A6",  "D7",  "E6",  "C5", "B5", "A4",
    "D5", "E4", "C8", "B8", "A7", "D8", "E7", "C9",  "B9",  "A8",  "D9", "E8", "C10",
    "B10", "A9", "D10", "E9", "C11", "B11", "D11", "C4", "B4", "A3", "D4", "E3", "C3",
    "B3", "A2", "D3", "E2", "C2", "B2", "A1", "D2", "E1", "C1", "B1", "D1"};

// Expects a row letter A to E followed by digits, as in kPointNames; nothing is checked here.
// "C10" gives row 2, column 9, while "A1" gives row 0, column 1.
AfCell cell_of_name(std::string_view name) {
  const int row = name[0] - 'A';
  int position = 0;
  for (char c : name.substr(1)) position = position * 10 + (c - '0');
  // Rows A and E are two points shorter and start one column in.
  const bool outer_row = row == 0 || row == 4;
  return AfCell{outer_row ? position : position - 1, row};
}

std::uint32_t read32(const TiffView& t, std::size_t at) {
  pipeline::MemoryTiff bytes(t.data);
  return pipeline::TiffWalk(bytes, t.big_endian).u32(at);
}

std::optional<TiffView> tiff_view(std::string data) {
  if (data.size() < 2 || data[0] != data[1] || (data[0] != 'I' && data[0] != 'M')) return std::nullopt;
  const bool big_endian = data[0] == 'M';
  return TiffView{std::move(data), big_endian};
}

}  // namespace

std::optional<TiffView> exif_tiff_from_bytes(std::string_view head) {
  if (head.size() < 2) return std::nullopt;
  if (head.starts_with("II") || head.starts_with("MM")) return tiff_view(std::string(head));
  if (head.size() <= 2) return std::nullopt;
  pipeline::MemoryTiff bytes(head);
  // The result is wrapped twice, so both layers are tested before the span is used.
  const auto span = pipeline::find_jpeg_exif(bytes, pipeline::kAfPointWalk);
  if (!span || !*span || (*span)->size < 2) return std::nullopt;
  // Offsets inside TIFF data count from its header, so the segment is copied out to start at byte
  // 0.
  return tiff_view(std::string(head.substr((*span)->at, (*span)->size)));
}

std::optional<TiffView> read_exif_tiff(const std::string& image_path) {
  // Regular files only: a FIFO under a photo's name must not hold the pass.
  auto head = fs::read_file_head(image_path, kExifReadLimit);
  if (!head) return std::nullopt;
  return exif_tiff_from_bytes(*head);
}

// The returned view points into tiff.data, so the TiffView must outlive it and stay unchanged.
std::optional<std::string_view> find_tiff_tag(const TiffView& tiff, std::uint32_t ifd_offset, std::uint16_t tag) {
  pipeline::MemoryTiff bytes(tiff.data);
  const pipeline::TiffWalk walk(bytes, tiff.big_endian);
  const auto entry = walk.find(ifd_offset, tag);
  if (!entry) return std::nullopt;
  const auto span = walk.value_span(*entry, pipeline::UnknownTypeSize::one_byte);
  if (!span) return std::nullopt;
  return std::string_view(tiff.data).substr(span->at, span->size);
}

// The name must match exactly once it is cut at the first NUL and stripped of trailing whitespace.
std::optional<AfLayout> af_layout_for_model(std::string_view model) {
  if (auto zero = model.find('\0'); zero != std::string_view::npos) model = model.substr(0, zero);
  while (!model.empty() && std::string_view(" \t\n\f\r").find(model.back()) != std::string_view::npos)
    model.remove_suffix(1);
  if (model == "NIKON D750") return kLayoutA;
  if (model == "NIKON D800" || model == "NIKON D800E" || model == "NIKON D810") return kLayoutB;
  return std::nullopt;
}

std::optional<AfCell> parse_nikon_af_info(std::string_view note) {
  if (note.size() < 12 || note.substr(0, 6) != std::string_view("Nikon\0", 6)) return std::nullopt;
  if (note[10] != note[11] || (note[10] != 'M' && note[10] != 'I')) return std::nullopt;
  // The embedded TIFF starts at byte 10 and its header takes 8 bytes, so the IFD offset needs a
  // note of at least 18.
  if (note.size() < 18) return std::nullopt;
  const TiffView tiff{std::string(note.substr(10)), note[10] == 'M'};
  const std::uint32_t ifd = read32(tiff, 4);
  const auto mode = find_tiff_tag(tiff, ifd, kNikonFocusMode);
  if (!mode || mode->size() < 4 || mode->substr(0, 4) != "AF-C") return std::nullopt;
  const auto info = find_tiff_tag(tiff, ifd, kNikonAfInfo);
  if (!info || info->size() < 8 || info->substr(0, 4) != "0100" || (*info)[4] != 0 || (*info)[6] != 1)
    return std::nullopt;
  // Read as unsigned so that values above 127 stay positive and fail the upper bound. Numbers
  // count from 1: number 1 is "C6", which becomes column 5, row 2.
  const auto number = static_cast<unsigned char>((*info)[7]);
  if (number < 1 || number > kPointNames.size()) return std::nullopt;
  return cell_of_name(kPointNames[number - 1]);
}

// Column and row index the arrays directly, so they must lie in 0 to 10 and 0 to 4. With kLayoutA,
// row 0 lies at 1488 / 4016, about 0.371, in column 5, but at 1568 / 4016, about 0.390, in column
// 3.
RelativePoint read_nikon_af_point(const AfLayout& layout, int column, int row) {
  const bool centre = column >= 4 && column <= 6;
  const double y = centre ? layout.centre_row_y[row] : layout.other_row_y[row];
  return RelativePoint{layout.column_x[column] / layout.width, y / layout.height};
}

std::optional<RelativePoint> find_af_point(const std::string& image_path) {
  const auto tiff = read_exif_tiff(image_path);
  if (!tiff || tiff->data.size() <= 7) return std::nullopt;
  const std::uint32_t ifd0 = read32(*tiff, 4);
  const auto model = find_tiff_tag(*tiff, ifd0, kModel);
  if (!model) return std::nullopt;
  const auto layout = af_layout_for_model(*model);
  if (!layout) return std::nullopt;
  const auto exif_pointer = find_tiff_tag(*tiff, ifd0, kExifIfdPointer);
  if (!exif_pointer || exif_pointer->size() < 4) return std::nullopt;
  // The pointer value is still raw bytes in the file's byte order; wrapping it lets read32 decode
  // it.
  const TiffView pointer{std::string(*exif_pointer), tiff->big_endian};
  const auto maker_note = find_tiff_tag(*tiff, read32(pointer, 0), kMakerNote);
  if (!maker_note) return std::nullopt;
  const auto cell = parse_nikon_af_info(*maker_note);
  if (!cell) return std::nullopt;
  return read_nikon_af_point(*layout, cell->column, cell->row);
}

}  // namespace quorvel::analysis
