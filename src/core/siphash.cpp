/*
 * Computes a keyed 64-bit digest over bytes that arrive in pieces. Input gathers in an eight-byte
 * tail; each full tail is mixed into the four state words, and finish() mixes in what is left
 * together with the length. How the input is split between writes does not change the digest.
 */
#include "core/siphash.h"

#include <cstdio>

namespace quorvel {

namespace {
// b must lie between 1 and 63: a shift by 64 is undefined.
inline std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
inline void round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
  v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
  v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
  v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
}
}  // namespace

template <int C, int D>
SipHasher<C, D>::SipHasher(std::uint64_t k0, std::uint64_t k1)
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL) {}

template <int C, int D>
void SipHasher<C, D>::write(const void* data, std::size_t length) {
  const auto* p = static_cast<const unsigned char*>(data);
  length_ += length;
  for (std::size_t i = 0; i < length; ++i) {
    // The first byte goes lowest, so the word is the same on machines of either byte order.
    tail_ |= static_cast<std::uint64_t>(p[i]) << (8 * ntail_);
    if (++ntail_ == 8) {
      v3_ ^= tail_;
      for (int r = 0; r < C; ++r) round(v0_, v1_, v2_, v3_);
      v0_ ^= tail_;
      tail_ = 0;
      ntail_ = 0;
    }
  }
}

template <int C, int D>
void SipHasher<C, D>::write_text(std::string_view text) {
  write(text);
  write_u8(0xFF);
}

template <int C, int D>
void SipHasher<C, D>::write_u32(std::uint32_t v) {
  unsigned char b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
  write(b, 4);
}

template <int C, int D>
void SipHasher<C, D>::write_u64(std::uint64_t v) {
  unsigned char b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
  write(b, 8);
}

template <int C, int D>
std::uint64_t SipHasher<C, D>::finish() const {
  // Works on copies, so more can be written after a digest is read.
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  // The top byte is the length modulo 256. After write_text("ab") the bytes are 61 62 FF, giving
  // 0x0300000000FF6261.
  std::uint64_t b = ((length_ & 0xff) << 56) | tail_;
  v3 ^= b;
  for (int r = 0; r < C; ++r) round(v0, v1, v2, v3);
  v0 ^= b;
  v2 ^= 0xff;
  for (int r = 0; r < D; ++r) round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

// The member bodies live here, so other round counts need their own instantiation.
template class SipHasher<1, 3>;
template class SipHasher<2, 4>;

std::string hex16(std::uint64_t digest) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(digest));
  return buf;
}

}  // namespace quorvel
