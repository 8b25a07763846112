#pragma once
// The one walk over TIFF-structured data (an EXIF block, a TIFF or TIFF-based
// RAW file, a maker note): its byte order, a directory's entries and where each
// value lies, every offset checked against the data. The readers built on it
// (the EXIF parser, the capture time, the AF point) keep their own rules for
// what a missing or damaged piece means.

#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvel::pipeline {

// TIFF-structured data read at any offset: held in memory, or read from a
// file in pieces (a RAW file need not be read whole for its EXIF).
class TiffBytes {
 public:
  virtual ~TiffBytes() = default;
  virtual std::uint64_t size() const = 0;
  // The `n` bytes at `offset`, which the caller has checked lie inside the
  // data; valid until the next call. A source that cannot read them gives
  // zeros and remembers the failure itself.
  virtual std::string_view at(std::uint64_t offset, std::size_t n) = 0;
};

class MemoryTiff final : public TiffBytes {
 public:
  explicit MemoryTiff(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::string_view at(std::uint64_t offset, std::size_t n) override { return bytes_.substr(offset, n); }

 private:
  std::string_view bytes_;
};

// "II*\0" or "MM\0*": a TIFF header with its byte order and magic number.
bool is_tiff_header(std::string_view head);

struct TiffEntry {
  std::uint64_t offset = 0;  // of the entry's 12 bytes
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
};

// What a type TIFF does not define weighs: nothing can be found of it, or
// one byte an element (the AF point's reading of maker notes).
enum class UnknownTypeSize { unknown, one_byte };

struct TiffSpan {
  std::uint64_t at = 0;
  std::uint64_t size = 0;
};

class TiffWalk {
 public:
  // In the byte order given: a maker note tells it apart from the data.
  TiffWalk(TiffBytes& data, bool big_endian) : data_(&data), big_(big_endian) {}
  // The order of a byte-order mark "II" or "MM" at the start; with
  // `need_magic`, the number 42 must follow it.
  static std::optional<TiffWalk> from_header(TiffBytes& data, bool need_magic);

  bool big_endian() const { return big_; }
  std::uint64_t size() const { return data_->size(); }
  bool has(std::uint64_t at, std::uint64_t n) const { return at <= size() && n <= size() - at; }
  // Numbers and bytes at offsets the caller has checked with has().
  std::uint32_t u16(std::uint64_t at) const;
  std::uint32_t u32(std::uint64_t at) const;
  std::string_view bytes(std::uint64_t at, std::size_t n) const { return data_->at(at, n); }

  // The number of entries of the directory at `offset`; none when that number lies outside the data.
  std::optional<std::uint32_t> entry_count(std::uint64_t offset) const;
  // The `index`-th entry of the directory at `offset`; none when its 12 bytes lie outside the data.
  std::optional<TiffEntry> entry(std::uint64_t offset, std::uint32_t index) const;
  // The 32-bit number in the entry's value field: the value itself, or its offset.
  std::uint32_t value_field(const TiffEntry& e) const { return u32(e.offset + 8); }
  // Where the value lies: in the entry when it takes at most 4 bytes, else at
  // the offset stored there; none when any of it lies outside the data or its
  // type's size is unknown.
  std::optional<TiffSpan> value_span(const TiffEntry& e, UnknownTypeSize unknown = UnknownTypeSize::unknown) const;
  // The first value of a BYTE, SHORT or LONG entry; none for another type
  // or a value outside the data.
  std::optional<std::uint32_t> first_unsigned(const TiffEntry& e) const;
  // The first entry with `tag` in the directory at `offset`; none when the
  // directory ends, or runs past the data, before one is met.
  std::optional<TiffEntry> find(std::uint64_t offset, std::uint16_t tag) const;

 private:
  TiffBytes* data_;
  bool big_;
};

}  // namespace quorvel::pipeline
