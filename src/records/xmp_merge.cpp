#include "records/xmp_merge.h"

#include <algorithm>
#include <set>

#include <exiv2/error.hpp>
#include <exiv2/properties.hpp>
#include <exiv2/xmp_exiv2.hpp>

#include "core/exiv2_library.h"
#include "core/json.h"
#include "core/paths.h"
#include "records/jpeg_segments.h"
#include "records/sidecar.h"
#include "records/xmp_export.h"

namespace quorvel::records {

namespace {

constexpr std::string_view kExifIdentifier("Exif\0\0", 6);

bool is_exif_segment(const jpeg::Segment& s) {
  return s.marker == jpeg::kApp1 && s.has_length && s.contents.size() >= kExifIdentifier.size() &&
         std::string_view(s.contents).substr(0, kExifIdentifier.size()) == kExifIdentifier;
}

const Exiv2::Xmpdatum* find_datum(const Exiv2::XmpData& data, const std::string& key) {
  auto found = data.findKey(Exiv2::XmpKey(key));
  return found == data.end() ? nullptr : &*found;
}

// The export's record in the merged XMP with the rating and label that our
// packet sets. A record that cannot be read is left as it is.
void carry_marks_into_exported_record(const Exiv2::XmpData& own, Exiv2::XmpData& merged) {
  // Without a prefix for our namespace no packet read holds a record.
  const std::string prefix = Exiv2::XmpProperties::prefix(kQuorvelXmpNamespace);
  if (prefix.empty()) return;
  const std::string edits_key = "Xmp." + prefix + ".Edits";
  if (find_datum(own, edits_key)) return;  // ours is an export's packet and brings its own record
  auto edits = merged.findKey(Exiv2::XmpKey(edits_key));
  const Exiv2::Xmpdatum* rating = find_datum(own, "Xmp.xmp.Rating");
  const Exiv2::Xmpdatum* label = find_datum(own, "Xmp.xmp.Label");
  if (edits == merged.end() || !rating) return;
  auto value = parse_json(edits->toString());
  if (!value) return;
  auto record = sidecar_from_value(*value);
  if (!record) return;
  const long stars = rating->toLong();
  record->rating = static_cast<std::uint8_t>(std::clamp<long>(stars, 0, 255));
  const std::string name = label ? label->toString() : "";
  record->label = name.empty() ? std::nullopt : std::optional<std::string>(paths::ascii_lower(name));
  edits->setValue(write_sidecar_json(*record));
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
    carry_marks_into_exported_record(own, merged);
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
