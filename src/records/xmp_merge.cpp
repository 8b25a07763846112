#include "records/xmp_merge.h"

#include <algorithm>
#include <set>

#include <exiv2/error.hpp>
#include <exiv2/properties.hpp>
#include <exiv2/xmp_exiv2.hpp>

#include "container/containers.h"
#include "core/exiv2_library.h"
#include "core/json.h"
#include "core/paths.h"
#include "records/sidecar.h"
#include "records/xmp_export.h"

namespace quorvel::records {

using pipeline::JpegDamage;
using pipeline::JpegFile;
using pipeline::JpegSegment;
using pipeline::kMaxSegmentContents;
using pipeline::kXmpSignature;

std::string jpeg_damage_text(JpegDamage damage, std::uint64_t offset) {
  const char* what = "";
  switch (damage) {
    case JpegDamage::no_start_of_image: return "JPEGではありません: SOIマーカーがありません";
    case JpegDamage::no_start_of_scan:
    case JpegDamage::cut_marker: what = "SOSの前にファイルが終わっています"; break;
    case JpegDamage::lone_byte:
    case JpegDamage::not_a_marker: what = "マーカーがありません"; break;
    case JpegDamage::zero_marker: what = "不正なマーカーです"; break;
    case JpegDamage::stray_marker: what = "画像データの前に不正なマーカーがあります"; break;
    case JpegDamage::cut_length: what = "セグメント長がありません"; break;
    case JpegDamage::short_length: what = "セグメント長が不正です"; break;
    case JpegDamage::cut_segment: what = "セグメントが途中で終わっています"; break;
  }
  return "JPEGを解析できません: " + std::string(what) + " (offset " + std::to_string(offset) + ")";
}

namespace {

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
    if (kXmpSignature.size() + packet.size() > kMaxSegmentContents &&
        Exiv2::XmpParser::encode(packet, merged, Exiv2::XmpParser::useCompactFormat, 1) != 0)
      return fail(texts.unwritable);
    return packet;
  } catch (...) {
    return fail(texts.unreadable);
  }
}

Result<std::string> jpeg_with_xmp(std::string_view jpeg_bytes, const std::string& ours, XmpPlace place,
                                  const JpegXmpTexts& texts) {
  JpegFile file = QV_TRY(JpegFile::parse(jpeg_bytes, kRecordsWalk));
  std::vector<std::string_view> existing;
  std::vector<JpegSegment> kept;
  for (auto& segment : file.segments()) {
    if (pipeline::is_xmp_segment(segment)) {
      existing.push_back(std::string_view(segment.contents).substr(kXmpSignature.size()));
    } else {
      segment.fill = 0;  // every segment is written in its standard form
      kept.push_back(segment);
    }
  }
  const std::string packet = QV_TRY(packet_merged_with(existing, ours, texts.merge));
  if (kXmpSignature.size() + packet.size() > kMaxSegmentContents) return fail(texts.too_large);
  auto at = kept.begin();
  if (place == XmpPlace::after_exif)
    if (auto exif = std::find_if(kept.begin(), kept.end(), pipeline::is_exif_segment); exif != kept.end())
      at = exif + 1;
  kept.insert(at, JpegSegment{.marker = 0xE1, .contents = std::string(kXmpSignature) + packet});
  file.segments() = std::move(kept);
  return file.serialize();
}

}  // namespace quorvel::records
