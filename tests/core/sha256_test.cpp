#include "core/sha256.h"

#include <string>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

// The standard's own examples: the empty message, one block, two blocks, and
// a million "a" fed in uneven pieces.
TEST(Sha256, StandardExamplesWholeAndInPieces) {
  EXPECT_EQ(*sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(*sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(*sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");

  Sha256 million;
  const std::string piece(997, 'a');
  std::size_t fed = 0;
  for (; fed + piece.size() <= 1000000; fed += piece.size()) million.update(piece);
  million.update(std::string(1000000 - fed, 'a'));
  EXPECT_EQ(*million.hex(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, ReadingTheDigestLetsItBeFedFurther) {
  Sha256 digest;
  digest.update("ab");
  EXPECT_EQ(*digest.hex(), *sha256_hex("ab"));
  digest.update("c");
  EXPECT_EQ(*digest.hex(), *sha256_hex("abc"));
}

}  // namespace
}  // namespace quorvel
