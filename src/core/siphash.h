#pragma once
// The cache key digest: SipHash-1-3 with zero keys, 64-bit output. Texts are fed
// followed by a 0xFF byte so that ("ab","c") and ("a","bc") differ.

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel {

template <int CompressionRounds, int FinalRounds>
class SipHasher {
 public:
  explicit SipHasher(std::uint64_t k0 = 0, std::uint64_t k1 = 0);
  void write(const void* data, std::size_t length);
  void write(std::string_view bytes) { write(bytes.data(), bytes.size()); }
  void write_text(std::string_view text);  // bytes, then 0xFF
  void write_u8(std::uint8_t v) { write(&v, 1); }
  void write_u32(std::uint32_t v);  // little-endian
  void write_u64(std::uint64_t v);  // little-endian
  void write_i64(std::int64_t v) { write_u64(static_cast<std::uint64_t>(v)); }
  std::uint64_t finish() const;

 private:
  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;
  std::size_t ntail_ = 0;
  std::uint64_t length_ = 0;
};

using SipHasher13 = SipHasher<1, 3>;
extern template class SipHasher<1, 3>;
extern template class SipHasher<2, 4>;

// 16 lower-case hex digits.
std::string hex16(std::uint64_t digest);

}  // namespace quorvel
