#pragma once
// The one walk over a JPEG file's marker segments, from the start of image to
// the first start of scan, for every reader of JPEG metadata: the segment
// editor (containers.h) of the pipeline and of the edit records, the browser's
// EXIF reading and the AF point. They disagree on damaged files, so each walks
// by its own rule: how far it may read, which marker bytes it knows, what a cut
// segment or a file without a scan means to it, and the texts it fails with.
// The walk only reads; what a segment holds is the caller's.

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "container/tiff_walk.h"

namespace quorvel::pipeline {

// What an APP1 segment's contents begin with when they hold EXIF (TIFF data follows).
inline constexpr std::string_view kExifSignature("Exif\0\0", 6);

// What is wrong with a damaged file, each found at an offset: the start of
// the data, where the data ends, the byte found, where a marker begins (its
// fill bytes included), or where a segment's length stands.
enum class JpegDamage {
  no_start_of_image,  // at 0
  no_start_of_scan,   // the data ends between segments; where it ends
  cut_marker,         // the data ends after an FF, before the marker's code; where it ends
  lone_byte,          // the data ends on one byte other than FF where a marker should stand; the byte
  not_a_marker,       // a byte other than FF where a marker should stand; the byte
  zero_marker,        // 00 after an FF; the marker
  stray_marker,       // a second start of image, or an end of image the rule does not end at; the marker
  cut_length,         // the data ends inside a segment length; the length
  short_length,       // a segment length below 2; the length
  cut_segment,        // a segment runs past the end of the data; the length
};

// A caller's text for a damage found at an offset.
using JpegDamageText = std::string (*)(JpegDamage damage, std::uint64_t offset);
// The segment editor's ("invalid JPEG: …", without the offset).
std::string editor_damage_text(JpegDamage damage, std::uint64_t offset);

struct JpegWalkRule {
  // The walk reads no byte at or past this offset: data beyond it counts as missing.
  std::uint64_t reach = std::numeric_limits<std::uint64_t>::max();
  // Bytes other than FF where a marker should stand are passed over; else they are damage.
  bool skips_junk = false;
  // FF fill bytes before a marker, TEM and RSTn without a length, EOI as the end;
  // else every byte after an FF is the marker of a segment with a length.
  bool knows_markers = true;
  // 00 and a second SOI after an FF are damage; else segments with a length.
  bool refuses_stray_markers = true;
  // Where markers are known, an EOI before the first scan ends the walk (a
  // file of tables only); else it is a stray marker.
  bool ends_at_end_of_image = true;
  // The data ending before a start of scan is damage; else it ends the walk.
  bool needs_scan = true;
  // A segment whose length reaches past the data is damage; else it is
  // offered as cut and ends the walk.
  bool cut_is_damage = true;
  // The start of scan's own header is a segment of the walk; else the walk ends at its marker.
  bool reads_scan_header = true;
  JpegDamageText damage_text = editor_damage_text;
};

// The segment editor's: a file is taken whole, every fault is damage.
inline constexpr JpegWalkRule kEditorWalk{};
// The EXIF library's, for the browser's EXIF reading: bytes between segments
// are passed over, and a file that ends between segments or inside one other
// than the EXIF segment has no EXIF block.
inline constexpr JpegWalkRule kExifLibraryWalk{.skips_junk = true,
                                               .refuses_stray_markers = false,
                                               .needs_scan = false,
                                               .cut_is_damage = false,
                                               .reads_scan_header = false};
// The AF point's: the first 512 KiB of the file only, strictly (every byte
// after an FF is the marker of a segment with a length), so that a large RAW
// file costs one small read.
inline constexpr JpegWalkRule kAfPointWalk{
    .reach = 524288, .knows_markers = false, .refuses_stray_markers = false, .reads_scan_header = false};

struct JpegSegmentHead {
  std::uint8_t marker = 0;
  std::size_t fill = 0;       // FF fill bytes before the marker
  bool has_length = true;     // false for TEM and RSTn
  std::uint64_t contents = 0; // offset of the contents (after the two length bytes)
  std::uint64_t length = 0;   // of the contents, as declared
  std::uint64_t present = 0;  // of them inside the data the walk may read
  bool cut() const { return present < length; }
};

enum class JpegWalkEnd { start_of_scan, end_of_image, end_of_data, stopped };

struct JpegWalked {
  JpegWalkEnd end = JpegWalkEnd::end_of_data;
  // Where the rest of the file begins: after the start of scan's header (at
  // its marker when the rule does not read it), at the fill bytes before EOI.
  std::uint64_t rest = 0;
};

// Offers each segment in file order to `visit` until it answers false
// (stopped). Damage fails with the rule's text.
Result<JpegWalked> walk_jpeg_segments(TiffBytes& data, const JpegWalkRule& rule,
                                      const std::function<bool(const JpegSegmentHead&)>& visit);

// Where the TIFF data of the first APP1 segment whose contents begin
// "Exif\0\0" lies (the rest of its contents); none when the walk ends without
// one. A cut EXIF segment is damage under every rule; a cut segment of
// another kind ends the walk where the rule lets it.
Result<std::optional<TiffSpan>> find_jpeg_exif(TiffBytes& data, const JpegWalkRule& rule);

}  // namespace quorvel::pipeline
