/*
 * Puts our XMP into a JPEG in three steps: the segments are split into XMP and the rest, the XMP
 * packets are merged with ours, and one new segment goes in among the rest. The merge runs in a
 * separately opened module, which calls back into record_with_marks to update an exported record.
 */
#include "records/xmp_merge.h"

#include <algorithm>

#include "container/containers.h"
#include "core/json.h"
#include "core/paths.h"
#include "records/sidecar.h"
#include "records/xmp_library.h"
#include "shell/modules.h"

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

std::optional<std::string> record_with_marks(const std::string& text, long rating, const std::string& label) {
  auto value = parse_json(text);
  if (!value) return std::nullopt;
  auto record = sidecar_from_value(*value);
  if (!record) return std::nullopt;
  // Clamped before the narrowing cast: -1, the rating of a rejected image, becomes 0 here, where
  // the cast alone would make it 255.
  record->rating = static_cast<std::uint8_t>(std::clamp<long>(rating, 0, 255));
  record->label = label.empty() ? std::nullopt : std::optional<std::string>(paths::ascii_lower(label));
  return write_sidecar_json(*record);
}

// The merge in the metadata library's module, opened on the first merge.
const Result<XmpModule>& xmp_module() {
  // Opened once, and the outcome is kept either way: after a failure, later merges report the same
  // error without another attempt.
  static const Result<XmpModule> module = shell::open_module<XmpModule>(kExiv2Module);
  return module;
}

}  // namespace

Result<std::string> packet_merged_with(const std::vector<std::string_view>& existing, const std::string& ours,
                                       const XmpMergeTexts& texts) {
  // A file without XMP takes our packet unchanged and does not need the module at all.
  if (existing.empty()) return ours;
  const auto& module = xmp_module();
  if (!module) return fail(module.error());
  return module->quorvel_merge_xmp_packets(existing, ours, texts, record_with_marks);
}

Result<std::string> jpeg_with_xmp(std::string_view jpeg_bytes, const std::string& ours, XmpPlace place,
                                  const JpegXmpTexts& texts) {
  JpegFile file = QV_TRY(JpegFile::parse(jpeg_bytes, kRecordsWalk));
  std::vector<std::string_view> existing;
  std::vector<JpegSegment> kept;
  for (auto& segment : file.segments()) {
    if (pipeline::is_xmp_segment(segment)) {
      // A view into the segment held by `file`, so file.segments() must stay as it is until the
      // merge is done.
      existing.push_back(std::string_view(segment.contents).substr(kXmpSignature.size()));
    } else {
      segment.fill = 0;  // every segment is written in its standard form
      kept.push_back(segment);
    }
  }
  const std::string packet = QV_TRY(packet_merged_with(existing, ours, texts.merge));
  if (kXmpSignature.size() + packet.size() > kMaxSegmentContents) return fail(texts.too_large);
  // The start of the list serves XmpPlace::first and also a file without an Exif segment.
  auto at = kept.begin();
  if (place == XmpPlace::after_exif)
    if (auto exif = std::find_if(kept.begin(), kept.end(), pipeline::is_exif_segment); exif != kept.end())
      at = exif + 1;
  kept.insert(at, JpegSegment{.marker = 0xE1, .contents = std::string(kXmpSignature) + packet});
  // From here the views in `existing` are invalid; the packet is a string of its own.
  file.segments() = std::move(kept);
  return file.serialize();
}

}  // namespace quorvel::records
