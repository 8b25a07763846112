#include "container/jpeg_walk.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace quorvel::pipeline {

namespace {

// TEM and the restart markers stand alone.
bool stands_alone(std::uint8_t marker) { return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7); }

}  // namespace

std::string editor_damage_text(JpegDamage damage, std::uint64_t) {
  const char* what = "";
  switch (damage) {
    case JpegDamage::no_start_of_image: what = "missing start of image"; break;
    case JpegDamage::no_start_of_scan: what = "no start of scan"; break;
    case JpegDamage::cut_marker:
    case JpegDamage::lone_byte: what = "data ends inside a marker"; break;
    case JpegDamage::not_a_marker: what = "a marker does not start with FF"; break;
    case JpegDamage::zero_marker:
    case JpegDamage::stray_marker: what = "unexpected marker"; break;
    case JpegDamage::cut_length: what = "data ends inside a segment length"; break;
    case JpegDamage::short_length: what = "segment length below 2"; break;
    case JpegDamage::cut_segment: what = "segment runs past the end of the data"; break;
  }
  return std::string("invalid JPEG: ") + what;
}

Result<JpegWalked> walk_jpeg_segments(TiffBytes& data, const JpegWalkRule& rule,
                                      const std::function<bool(const JpegSegmentHead&)>& visit) {
  const std::uint64_t size = std::min(data.size(), rule.reach);
  auto byte = [&](std::uint64_t at) { return static_cast<std::uint8_t>(data.at(at, 1)[0]); };
  const auto damage = [&](JpegDamage what, std::uint64_t offset) { return fail(rule.damage_text(what, offset)); };
  if (size < 2 || byte(0) != 0xFF || byte(1) != 0xD8) return damage(JpegDamage::no_start_of_image, 0);
  const auto ended = [&](std::uint64_t at, JpegDamage what, std::uint64_t offset) -> Result<JpegWalked> {
    if (rule.needs_scan) return damage(what, offset);
    return JpegWalked{JpegWalkEnd::end_of_data, at};
  };
  std::uint64_t at = 2;
  for (;;) {
    if (at >= size) return ended(at, JpegDamage::no_start_of_scan, size);
    if (rule.skips_junk) {
      while (at < size && byte(at) != 0xFF) ++at;
      if (at >= size) return ended(at, JpegDamage::no_start_of_scan, size);
    }
    std::size_t fill = 0;
    if (rule.knows_markers) {
      while (at + 1 < size && byte(at) == 0xFF && byte(at + 1) == 0xFF) {
        ++fill;
        ++at;
      }
    }
    if (at + 1 >= size) {
      if (byte(at) == 0xFF) return ended(at, JpegDamage::cut_marker, size);
      return ended(at, JpegDamage::lone_byte, at);
    }
    if (byte(at) != 0xFF) return damage(JpegDamage::not_a_marker, at);
    const std::uint8_t marker = byte(at + 1);
    const std::uint64_t marker_start = at - fill;
    if (rule.refuses_stray_markers && marker == 0x00) return damage(JpegDamage::zero_marker, marker_start);
    if (rule.refuses_stray_markers && marker == 0xD8) return damage(JpegDamage::stray_marker, marker_start);
    if (rule.knows_markers && marker == 0xD9) {
      if (!rule.ends_at_end_of_image) return damage(JpegDamage::stray_marker, marker_start);
      return JpegWalked{JpegWalkEnd::end_of_image, marker_start};
    }
    if (rule.knows_markers && stands_alone(marker)) {
      if (!visit(JpegSegmentHead{marker, fill, false, at + 2, 0, 0})) return JpegWalked{JpegWalkEnd::stopped, at + 2};
      at += 2;
      continue;
    }
    if (marker == 0xDA && !rule.reads_scan_header) return JpegWalked{JpegWalkEnd::start_of_scan, at};
    if (at + 4 > size) return damage(JpegDamage::cut_length, at + 2);
    const std::uint32_t declared = (std::uint32_t(byte(at + 2)) << 8) | byte(at + 3);
    if (declared < 2) return damage(JpegDamage::short_length, at + 2);
    const std::uint64_t contents = at + 4, length = declared - 2;
    const JpegSegmentHead head{marker, fill, true, contents, length, std::min(length, size - contents)};
    if (head.cut()) {
      if (rule.cut_is_damage) return damage(JpegDamage::cut_segment, at + 2);
      (void)visit(head);
      return JpegWalked{JpegWalkEnd::end_of_data, size};
    }
    at = contents + length;
    if (!visit(head)) return JpegWalked{JpegWalkEnd::stopped, at};
    if (marker == 0xDA) return JpegWalked{JpegWalkEnd::start_of_scan, at};
  }
}

Result<std::optional<TiffSpan>> find_jpeg_exif(TiffBytes& data, const JpegWalkRule& rule) {
  std::optional<TiffSpan> found;
  std::optional<std::uint64_t> cut_exif;  // where its length stands
  (void)QV_TRY(walk_jpeg_segments(data, rule, [&](const JpegSegmentHead& s) {
    if (s.marker != 0xE1 || s.length < kExifSignature.size()) return true;
    // Without its signature a cut segment cannot be told apart from an EXIF one.
    if (s.present < kExifSignature.size() || data.at(s.contents, kExifSignature.size()) == kExifSignature) {
      if (s.cut()) cut_exif = s.contents - 2;
      found = TiffSpan{s.contents + kExifSignature.size(), s.length - kExifSignature.size()};
      return false;
    }
    return true;
  }));
  if (cut_exif) return fail(rule.damage_text(JpegDamage::cut_segment, *cut_exif));
  return found;
}

}  // namespace quorvel::pipeline
