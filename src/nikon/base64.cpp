/*
 * Converts between bytes and Base64 text, three bytes to four symbols at a time through a 24-bit
 * word. The decoder takes whole groups of four and reports the offset of the first thing it
 * rejects.
 */
#include "nikon/base64.h"

#include <cstdint>

namespace quorvel::nikon {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int symbol_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The cast through uint8_t stops a negative char from spreading its sign bits over the word.
    const std::uint32_t v = std::uint32_t(std::uint8_t(bytes[i])) << 16 | std::uint32_t(std::uint8_t(bytes[i + 1])) << 8 |
                            std::uint8_t(bytes[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // The missing bytes count as zero: one byte left gives two symbols and "==", two give three
    // symbols and "=".
    std::uint32_t v = std::uint32_t(std::uint8_t(bytes[i])) << 16;
    if (rest == 2) v |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[v >> 12 & 63];
    out += rest == 2 ? kAlphabet[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

Result<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return fail("invalid length " + std::to_string(text.size()));
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int padding = 0;
    std::uint32_t v = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      // Padding may stand only in the last two places of the last group; elsewhere "=" falls
      // through and fails as a symbol.
      if (c == '=' && last && j >= 2) {
        if (j == 2 && text[i + 3] != '=') return fail("invalid padding at offset " + std::to_string(i + j));
        ++padding;
        v <<= 6;
        continue;
      }
      const int s = symbol_value(c);
      if (s < 0 || padding > 0) return fail("invalid symbol at offset " + std::to_string(i + j));
      v = v << 6 | static_cast<std::uint32_t>(s);
    }
    // "QQ==" gives 0x410000, whose low 16 bits are zero, and decodes to "A". "QR==" gives 0x411000
    // and fails at offset 1, the R.
    if ((padding == 1 && (v & 0xFF) != 0) || (padding == 2 && (v & 0xFFFF) != 0))
      return fail("invalid last symbol at offset " + std::to_string(i + 3 - padding));
    out += static_cast<char>(v >> 16);
    if (padding < 2) out += static_cast<char>(v >> 8 & 0xFF);
    if (padding < 1) out += static_cast<char>(v & 0xFF);
  }
  return out;
}

}  // namespace quorvel::nikon
