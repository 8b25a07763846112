/*
 * Splits a JPEG into its marker segments and joins them again, so that a caller can change
 * segments and leave the image data alone. parse walks from SOI to the first SOS and keeps the
 * rest as one block; encode writes the same layout back. Fill bytes are not kept, so a file that
 * has them comes out shorter.
 */
#include "records/jpeg_segments.h"

namespace quorvel::records::jpeg {

namespace {

constexpr std::uint8_t kSoi = 0xD8;
constexpr std::uint8_t kEoi = 0xD9;
constexpr std::uint8_t kSos = 0xDA;
constexpr std::uint8_t kTem = 0x01;

bool is_standalone(std::uint8_t marker) { return marker == kTem || (marker >= 0xD0 && marker <= 0xD7); }

Failure damaged(std::string_view what, std::size_t offset) {
  return fail("JPEGを解析できません: " + std::string(what) + " (offset " + std::to_string(offset) + ")");
}

}  // namespace

Result<Structure> parse(std::string_view bytes) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  if (bytes.size() < 2 || byte(0) != 0xFF || byte(1) != kSoi) return fail("JPEGではありません: SOIマーカーがありません");
  Structure out;
  std::size_t pos = 2;
  for (;;) {
    if (pos >= bytes.size()) return damaged("SOSの前にファイルが終わっています", pos);
    if (byte(pos) != 0xFF) return damaged("マーカーがありません", pos);
    // Fill bytes: any number of 0xFF before the marker code.
    std::size_t marker_start = pos;
    while (pos < bytes.size() && byte(pos) == 0xFF) ++pos;
    if (pos >= bytes.size()) return damaged("SOSの前にファイルが終わっています", pos);
    const std::uint8_t marker = byte(pos++);
    if (marker == 0x00) return damaged("不正なマーカーです", marker_start);
    if (marker == kSos) {
      // pos is already past the marker code, so going back two bytes includes the 0xFF and the
      // code.
      out.scan_onwards.assign(bytes.substr(pos - 2));
      return out;
    }
    if (marker == kSoi || marker == kEoi) return damaged("画像データの前に不正なマーカーがあります", marker_start);
    if (is_standalone(marker)) {
      out.segments.push_back(Segment{marker, {}, false});
      continue;
    }
    if (pos + 2 > bytes.size()) return damaged("セグメント長がありません", pos);
    // Big-endian, and the length counts its own two bytes: 00 10 gives 16, so 14 bytes of contents
    // follow and pos moves on by 16. Below 2 the subtraction further down would wrap around.
    const std::size_t length = std::size_t(byte(pos)) << 8 | byte(pos + 1);
    if (length < 2) return damaged("セグメント長が不正です", pos);
    if (pos + length > bytes.size()) return damaged("セグメントが途中で終わっています", pos);
    out.segments.push_back(Segment{marker, std::string(bytes.substr(pos + 2, length - 2)), true});
    pos += length;
  }
}

std::string encode(const Structure& jpeg) {
  std::size_t size = 2 + jpeg.scan_onwards.size();
  for (const auto& s : jpeg.segments) size += 4 + s.contents.size();
  std::string out;
  out.reserve(size);
  out.push_back(static_cast<char>(0xFF));
  out.push_back(static_cast<char>(kSoi));
  for (const auto& s : jpeg.segments) {
    out.push_back(static_cast<char>(0xFF));
    out.push_back(static_cast<char>(s.marker));
    if (!s.has_length) continue;
    // Must fit in two bytes, so contents may be at most kMaxSegmentContents: 65533 + 2 = 65535,
    // written as FF FF.
    const std::size_t length = s.contents.size() + 2;
    out.push_back(static_cast<char>(length >> 8));
    out.push_back(static_cast<char>(length & 0xFF));
    out += s.contents;
  }
  out += jpeg.scan_onwards;
  return out;
}

bool is_standard_xmp(const Segment& segment) {
  // The identifier's closing zero byte is compared too, so a longer URI with the same beginning
  // does not match.
  return segment.marker == kApp1 && segment.has_length && segment.contents.size() >= kXmpIdentifier.size() &&
         segment.contents.compare(0, kXmpIdentifier.size(), kXmpIdentifier) == 0;
}

}  // namespace quorvel::records::jpeg
