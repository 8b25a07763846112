/*
 * Draws random bytes, turns them into printable text and wipes the raw copy, and later compares a
 * presented text with the key.
 */
#include "platform/gtk/invocation_key.h"

#include <sodium.h>

#include <array>

namespace quorvel::platform {

namespace {
constexpr char kZ85[] =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
}

std::string z85_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() / 4 * 5);
  for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    // Each byte is widened before the shift; a byte of 0x80 or more shifted by 24 as a plain int
    // would overflow.
    std::uint32_t value = (std::uint32_t{bytes[i]} << 24) | (std::uint32_t{bytes[i + 1]} << 16) |
                          (std::uint32_t{bytes[i + 2]} << 8) | std::uint32_t{bytes[i + 3]};
    char group[5];
    // Remainders come lowest digit first, so the group fills from its end: bytes 00 00 00 56 are
    // 86, giving "00011".
    for (int k = 4; k >= 0; --k) {
      group[k] = kZ85[value % 85];
      value /= 85;
    }
    out.append(group, 5);
  }
  return out;
}

Result<std::string> new_invocation_key() {
  // A repeated call returns 1, so only negative results count as failure.
  if (sodium_init() < 0) return fail("the system's random generator is not available");
  std::array<std::uint8_t, 16> bytes;
  randombytes_buf(bytes.data(), bytes.size());
  std::string key = z85_encode(bytes);
  sodium_memzero(bytes.data(), bytes.size());
  return key;
}

bool same_key(std::string_view a, std::string_view b) {
  // sodium_memcmp needs equal lengths, and two empty texts must not count as a match.
  if (a.size() != b.size() || a.empty()) return false;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace quorvel::platform
