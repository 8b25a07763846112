#pragma once
// The SDK's records as little-endian bytes at fixed offsets. The layout is the
// library's interface, so it is written out byte by byte instead of being left
// to a compiler's struct layout.

#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace nefhost {

static_assert(sizeof(void*) == 8, "the SDK's records carry 64-bit pointers");

// Text fields hold at most 259 bytes and their terminating NUL.
inline constexpr std::size_t kTextFieldSize = 260;

template <std::size_t Size>
class Record {
 public:
  // Zero-filled, with the record's own size at offset 0.
  Record() { put_u32(0, static_cast<std::uint32_t>(Size)); }

  void put_u8(std::size_t at, std::uint8_t v) { bytes_.at(at) = v; }
  void put_u32(std::size_t at, std::uint32_t v) { put_le(at, v, 4); }
  void put_i32(std::size_t at, std::int32_t v) { put_u32(at, static_cast<std::uint32_t>(v)); }
  void put_f64(std::size_t at, double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    put_le(at, bits, 8);
  }
  void put_ptr(std::size_t at, const void* p) { put_le(at, reinterpret_cast<std::uintptr_t>(p), 8); }
  void put_text(std::size_t at, std::string_view text) {
    if (text.size() >= kTextFieldSize) throw std::length_error("text field overflow");
    std::memcpy(bytes_.data() + at, text.data(), text.size());
  }

  std::uint32_t u32(std::size_t at) const { return static_cast<std::uint32_t>(get_le(at, 4)); }
  std::int32_t i32(std::size_t at) const { return static_cast<std::int32_t>(u32(at)); }
  double f64(std::size_t at) const {
    std::uint64_t bits = get_le(at, 8);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  }

  void* data() { return bytes_.data(); }

 private:
  void put_le(std::size_t at, std::uint64_t v, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) bytes_.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
  }
  std::uint64_t get_le(std::size_t at, std::size_t width) const {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v |= std::uint64_t{bytes_.at(at + i)} << (8 * i);
    return v;
  }

  alignas(8) std::array<std::uint8_t, Size> bytes_{};
};

}  // namespace nefhost
