#pragma once
// Our XMP in a JPEG that may already carry the XMP of other programs: the
// properties we write take our values, every other property stays. Used by
// the rating packet and the XMP export. Private to the edit records.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "container/jpeg_walk.h"
#include "core/result.h"

namespace quorvel::records {

// How the edit records read a JPEG: taken whole, every fault is damage (an
// end of image before the scan too), and the segments end at the first
// start-of-scan marker, from which on the file is kept as bytes. Failures
// carry the records' texts with the offset of the fault.
std::string jpeg_damage_text(pipeline::JpegDamage damage, std::uint64_t offset);
inline constexpr pipeline::JpegWalkRule kRecordsWalk{
    .ends_at_end_of_image = false, .reads_scan_header = false, .damage_text = jpeg_damage_text};

// The failure texts of the writer that asks.
struct XmpMergeTexts {
  const char* unreadable;  // the file's XMP cannot be parsed
  const char* unwritable;  // the merged XMP cannot be written out
};

// The packet to store, given the packets of the file's standard XMP segments
// (without their identifier) and our own packet: ours exactly as it is when the
// file holds no property that ours does not set, else the file's properties
// with each of ours set to our value. When the file carries the record of an
// XMP export (qv:Edits) and ours does not, the record takes the rating and
// label ours sets, so that the file tells one rating. A merged packet too large
// for one segment is written again without padding; the caller checks the size.
Result<std::string> packet_merged_with(const std::vector<std::string_view>& existing, const std::string& ours,
                                       const XmpMergeTexts& texts);

// Where the one standard XMP segment goes among the others.
enum class XmpPlace {
  after_exif,  // directly after the first Exif APP1, else first
  first,       // directly after the start-of-image marker
};

struct JpegXmpTexts {
  XmpMergeTexts merge;
  const char* too_large;  // the merged packet does not fit one segment
};

// The JPEG's bytes with every standard XMP segment replaced by one holding
// ours merged with theirs, at `place`; every other segment in its standard
// form (without fill bytes before it) and the image data byte for byte as
// they were.
Result<std::string> jpeg_with_xmp(std::string_view jpeg_bytes, const std::string& ours, XmpPlace place,
                                  const JpegXmpTexts& texts);

}  // namespace quorvel::records
