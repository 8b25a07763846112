#include "core/siphash.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

// The reference vectors of the algorithm's authors (2-4 rounds, key 00..0f,
// message 00..n-1) check the shared structure; the 1-3 digests with zero keys
// were computed by CPython's string hash (siphash13, PYTHONHASHSEED=0).
TEST(SipHash, ReferenceVectors) {
  const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  SipHasher<2, 4> empty(k0, k1);
  EXPECT_EQ(empty.finish(), 0x726fdb47dd0e0e31ULL);
  SipHasher<2, 4> fifteen(k0, k1);
  unsigned char msg[15];
  for (int i = 0; i < 15; ++i) msg[i] = static_cast<unsigned char>(i);
  fifteen.write(msg, 15);
  EXPECT_EQ(fifteen.finish(), 0xa129ca6149be45e5ULL);

  SipHasher13 abc;
  abc.write(std::string_view("abc"));
  EXPECT_EQ(abc.finish(), 0xc03bc3a0042630f2ULL);
  SipHasher13 longer;
  longer.write(std::string_view("abcdefghijklmnopq"));
  EXPECT_EQ(longer.finish(), 0x61c47e6da27eacccULL);
}

TEST(SipHash, ChunkingDoesNotChangeTheDigestAndTextsAreSeparated) {
  SipHasher13 whole;
  whole.write(std::string_view("abcdefghijklmnopq"));
  SipHasher13 parts;
  parts.write(std::string_view("abc"));
  parts.write(std::string_view("defghijklm"));
  parts.write(std::string_view("nopq"));
  EXPECT_EQ(whole.finish(), parts.finish());

  SipHasher13 a, b;
  a.write_text("ab"); a.write_text("c");
  b.write_text("a"); b.write_text("bc");
  EXPECT_NE(a.finish(), b.finish());
  EXPECT_EQ(hex16(0xabcULL), "0000000000000abc");
}

}  // namespace
}  // namespace quorvel
