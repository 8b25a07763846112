#include "records/xmp_merge.h"

#include <algorithm>
#include <set>

#include <exiv2/error.hpp>
#include <exiv2/xmp_exiv2.hpp>

#include "core/exiv2_library.h"
#include "records/jpeg_segments.h"

namespace quorvel::records {

namespace {

constexpr std::string_view kExifIdentifier("Exif\0\0", 6);

bool is_exif_segment(const jpeg::Segment& s) {
  return s.marker == jpeg::kApp1 && s.has_length && s.contents.size() >= kExifIdentifier.size() &&
         std::string_view(s.contents).substr(0, kExifIdentifier.size()) == kExifIdentifier;
}

}  // namespace

Result<std::string> packet_merged_with(const std::vector<std::string_view>& existing, const std::string& ours,
                                       const XmpMergeTexts& texts) {
  if (existing.empty()) return ours;
  prepare_exiv2();
  try {
    Exiv2::XmpData own;
    if (Exiv2::XmpParser::decode(own, ours) != 0) return fail(texts.unwritable);
    std::set<std::string> own_keys;
    for (const auto& datum : own) own_keys.insert(datum.key());

    // A property given in several segments keeps its first value.
    Exiv2::XmpData merged;
    bool foreign = false;
    for (std::string_view packet : existing) {
      Exiv2::XmpData decoded;
      if (Exiv2::XmpParser::decode(decoded, std::string(packet)) != 0) return fail(texts.unreadable);
      for (const auto& datum : decoded) {
        if (merged.findKey(Exiv2::XmpKey(datum.key())) != merged.end()) continue;
        merged.add(datum);
        foreign = foreign || !own_keys.contains(datum.key());
      }
    }
    if (!foreign) return ours;

    for (const auto& datum : own) {
      auto found = merged.findKey(Exiv2::XmpKey(datum.key()));
      if (found != merged.end()) merged.erase(found);
      merged.add(datum);
    }
    // The toolkit's usual padding leaves room for later edits in place; a packet
    // that only fits without it is written without.
    std::string packet;
    if (Exiv2::XmpParser::encode(packet, merged) != 0) return fail(texts.unwritable);
    if (jpeg::kXmpIdentifier.size() + packet.size() > jpeg::kMaxSegmentContents &&
        Exiv2::XmpParser::encode(packet, merged, Exiv2::XmpParser::useCompactFormat, 1) != 0)
      return fail(texts.unwritable);
    return packet;
  } catch (...) {
    return fail(texts.unreadable);
  }
}

Result<std::string> jpeg_with_xmp(std::string_view jpeg_bytes, const std::string& ours, XmpPlace place,
                                  const JpegXmpTexts& texts) {
  jpeg::Structure structure = QV_TRY(jpeg::parse(jpeg_bytes));
  std::vector<std::string_view> existing;
  std::vector<jpeg::Segment> kept;
  for (const auto& segment : structure.segments) {
    if (jpeg::is_standard_xmp(segment))
      existing.push_back(std::string_view(segment.contents).substr(jpeg::kXmpIdentifier.size()));
    else
      kept.push_back(segment);
  }
  const std::string packet = QV_TRY(packet_merged_with(existing, ours, texts.merge));
  if (jpeg::kXmpIdentifier.size() + packet.size() > jpeg::kMaxSegmentContents) return fail(texts.too_large);
  auto at = kept.begin();
  if (place == XmpPlace::after_exif)
    if (auto exif = std::find_if(kept.begin(), kept.end(), is_exif_segment); exif != kept.end()) at = exif + 1;
  kept.insert(at, jpeg::Segment{jpeg::kApp1, jpeg::kXmpIdentifier + packet, true});
  structure.segments = std::move(kept);
  return jpeg::encode(structure);
}

}  // namespace quorvel::records
