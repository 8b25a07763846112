#include "container/jpeg_walk.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace quorvel::pipeline {

namespace {

constexpr std::string_view kExifSignature("Exif\0\0", 6);

Failure damage(const char* what) { return fail(std::string("invalid JPEG: ") + what); }

// TEM and the restart markers stand alone.
bool stands_alone(std::uint8_t marker) { return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7); }

}  // namespace

Result<JpegWalked> walk_jpeg_segments(TiffBytes& data, const JpegWalkRule& rule,
                                      const std::function<bool(const JpegSegmentHead&)>& visit) {
  const std::uint64_t size = std::min(data.size(), rule.reach);
  auto byte = [&](std::uint64_t at) { return static_cast<std::uint8_t>(data.at(at, 1)[0]); };
  if (size < 2 || byte(0) != 0xFF || byte(1) != 0xD8) return damage("missing start of image");
  const auto ended = [&](std::uint64_t at, const char* what) -> Result<JpegWalked> {
    if (rule.needs_scan) return damage(what);
    return JpegWalked{JpegWalkEnd::end_of_data, at};
  };
  std::uint64_t at = 2;
  for (;;) {
    if (at >= size) return ended(at, "no start of scan");
    if (rule.skips_junk) {
      while (at < size && byte(at) != 0xFF) ++at;
      if (at >= size) return ended(at, "no start of scan");
    }
    std::size_t fill = 0;
    if (rule.knows_markers) {
      while (at + 1 < size && byte(at) == 0xFF && byte(at + 1) == 0xFF) {
        ++fill;
        ++at;
      }
    }
    if (at + 1 >= size) return ended(at, "data ends inside a marker");
    if (byte(at) != 0xFF) return damage("a marker does not start with FF");
    const std::uint8_t marker = byte(at + 1);
    if (rule.refuses_stray_markers && (marker == 0x00 || marker == 0xD8)) return damage("unexpected marker");
    if (rule.knows_markers && marker == 0xD9) return JpegWalked{JpegWalkEnd::end_of_image, at - fill};
    if (rule.knows_markers && stands_alone(marker)) {
      if (!visit(JpegSegmentHead{marker, fill, false, at + 2, 0, 0})) return JpegWalked{JpegWalkEnd::stopped, at + 2};
      at += 2;
      continue;
    }
    if (marker == 0xDA && !rule.reads_scan_header) return JpegWalked{JpegWalkEnd::start_of_scan, at};
    if (at + 4 > size) return damage("data ends inside a segment length");
    const std::uint32_t declared = (std::uint32_t(byte(at + 2)) << 8) | byte(at + 3);
    if (declared < 2) return damage("segment length below 2");
    const std::uint64_t contents = at + 4, length = declared - 2;
    const JpegSegmentHead head{marker, fill, true, contents, length, std::min(length, size - contents)};
    if (head.cut()) {
      if (rule.cut_is_damage) return damage("segment runs past the end of the data");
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
  bool cut_exif = false;
  (void)QV_TRY(walk_jpeg_segments(data, rule, [&](const JpegSegmentHead& s) {
    if (s.marker != 0xE1 || s.length < kExifSignature.size()) return true;
    // Without its signature a cut segment cannot be told apart from an EXIF one.
    if (s.present < kExifSignature.size() || data.at(s.contents, kExifSignature.size()) == kExifSignature) {
      cut_exif = s.cut();
      found = TiffSpan{s.contents + kExifSignature.size(), s.length - kExifSignature.size()};
      return false;
    }
    return true;
  }));
  if (cut_exif) return damage("segment runs past the end of the data");
  return found;
}

}  // namespace quorvel::pipeline
