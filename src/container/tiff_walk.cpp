#include "container/tiff_walk.h"

#include "container/exif_tags.h"

namespace quorvel::pipeline {

bool is_tiff_header(std::string_view head) {
  // Sized views: a plain "MM\0*" would end at its zero byte.
  const std::string_view magic = head.substr(0, 4);
  return magic == std::string_view("II*\0", 4) || magic == std::string_view("MM\0*", 4);
}

std::optional<TiffWalk> TiffWalk::from_header(TiffBytes& data, bool need_magic) {
  if (data.size() < (need_magic ? 4 : 2)) return std::nullopt;
  const std::string_view mark = data.at(0, 2);
  if (mark != "II" && mark != "MM") return std::nullopt;
  TiffWalk walk(data, mark == "MM");
  if (need_magic && walk.u16(2) != 42) return std::nullopt;
  return walk;
}

std::uint32_t TiffWalk::u16(std::uint64_t at) const {
  const auto* p = reinterpret_cast<const std::uint8_t*>(data_->at(at, 2).data());
  return big_ ? (p[0] << 8) | p[1] : (p[1] << 8) | p[0];
}

std::uint32_t TiffWalk::u32(std::uint64_t at) const {
  const auto* p = reinterpret_cast<const std::uint8_t*>(data_->at(at, 4).data());
  return big_ ? (std::uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]
              : (std::uint32_t(p[3]) << 24) | (p[2] << 16) | (p[1] << 8) | p[0];
}

std::optional<std::uint32_t> TiffWalk::entry_count(std::uint64_t offset) const {
  if (!has(offset, 2)) return std::nullopt;
  return u16(offset);
}

std::optional<TiffEntry> TiffWalk::entry(std::uint64_t offset, std::uint32_t index) const {
  const std::uint64_t at = offset + 2 + 12 * std::uint64_t(index);
  if (!has(at, 12)) return std::nullopt;
  const std::string_view raw = bytes(at, 8);
  const auto* p = reinterpret_cast<const std::uint8_t*>(raw.data());
  auto n16 = [&](int i) { return static_cast<std::uint16_t>(big_ ? (p[i] << 8) | p[i + 1] : (p[i + 1] << 8) | p[i]); };
  const std::uint32_t count = big_ ? (std::uint32_t(p[4]) << 24) | (p[5] << 16) | (p[6] << 8) | p[7]
                                   : (std::uint32_t(p[7]) << 24) | (p[6] << 16) | (p[5] << 8) | p[4];
  return TiffEntry{at, n16(0), n16(2), count};
}

std::optional<TiffSpan> TiffWalk::value_span(const TiffEntry& e, UnknownTypeSize unknown) const {
  unsigned size = exif_type_size(e.type);
  if (size == 0) {
    if (unknown == UnknownTypeSize::unknown) return std::nullopt;
    size = 1;
  }
  const std::uint64_t bytes = std::uint64_t(e.count) * size;
  const std::uint64_t at = bytes <= 4 ? e.offset + 8 : value_field(e);
  if (!has(at, bytes)) return std::nullopt;
  return TiffSpan{at, bytes};
}

std::optional<std::uint32_t> TiffWalk::first_unsigned(const TiffEntry& e) const {
  if (e.count == 0 || (e.type != kByte && e.type != kShort && e.type != kLong)) return std::nullopt;
  const auto span = value_span(e);
  if (!span) return std::nullopt;
  if (e.type == kByte) return static_cast<std::uint8_t>(bytes(span->at, 1)[0]);
  return e.type == kShort ? u16(span->at) : u32(span->at);
}

std::optional<TiffEntry> TiffWalk::find(std::uint64_t offset, std::uint16_t tag) const {
  const auto count = entry_count(offset);
  if (!count) return std::nullopt;
  for (std::uint32_t i = 0; i < *count; ++i) {
    const auto e = entry(offset, i);
    if (!e) return std::nullopt;
    if (e->tag == tag) return e;
  }
  return std::nullopt;
}

}  // namespace quorvel::pipeline
