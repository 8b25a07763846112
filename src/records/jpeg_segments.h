#pragma once
// The marker segments of a JPEG file up to its first scan, for editing the
// metadata segments without touching the image: everything from the start-of-
// scan marker to the end of the file (the entropy-coded data, EOI, and whatever
// follows it, such as a second image or an appended video) is kept as bytes.
// Private to the edit records.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace quorvel::records::jpeg {

inline constexpr std::uint8_t kApp1 = 0xE1;

struct Segment {
  std::uint8_t marker = 0;
  std::string contents;    // without the marker and the length bytes
  bool has_length = true;  // false for the stand-alone markers (TEM, RSTn)
};

struct Structure {
  std::vector<Segment> segments;  // in file order, after SOI
  std::string scan_onwards;       // from the SOS marker to the end of the file
};

Result<Structure> parse(std::string_view bytes);
std::string encode(const Structure& jpeg);

// The largest contents a segment with a length can carry.
inline constexpr std::size_t kMaxSegmentContents = 65533;

// The namespace URI and one zero byte open every standard XMP segment.
inline constexpr std::string_view kXmpNamespace = "http://ns.adobe.com/xap/1.0/";
inline const std::string kXmpIdentifier = std::string(kXmpNamespace) + '\0';

// An APP1 segment holding a standard (not extended) XMP packet.
bool is_standard_xmp(const Segment& segment);

}  // namespace quorvel::records::jpeg
