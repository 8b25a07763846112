/*
 * Looks up a Picture Control code in two constant tables and builds the matching binary data
 * block, returned as base64 text. Most presets become a list of numbered entries, each with a
 * length and data; the three D2X modes use a shorter block with a single record. Numbers are
 * written high byte first by the put helpers, which append to the string they are given, so the
 * order of calls is the layout of the block.
 */
#include "nikon/picture_control.h"

#include <array>
#include <string_view>

#include "nikon/develop_xml.h"

namespace quorvel::nikon {
namespace {

// The w fields are named after the entry numbers they fill: w6_13 supplies entries 6 to 13, w15_19
// is one word repeated in entries 15 to 19. Entries 4, 5 and 20 are the same for all presets and
// are set in standard_block.
struct Preset {
  std::uint32_t code;
  std::string_view name;
  std::uint16_t identifier;  // W3
  std::uint32_t picture_control;
  bool v310;
  std::array<std::uint16_t, 8> w6_13;
  std::uint16_t w14, w15_19, w21, w22;
};

constexpr std::array<std::uint16_t, 8> kStd{0x8C04, 0x8404, 0x8004, 0x8004, 0x8004, 0x8004, 0xFF00, 0xFF00};
constexpr std::uint16_t F04 = 0xFF04, F01 = 0xFF01, F0A = 0xFF0A, A0A = 0x8A0A, P0A = 0x850A;

// Found by code, so the order of rows is free but a code must be unique across both tables. Names
// may have at most 20 characters, the width of the name field; the longest here has 19.
constexpr Preset kPresets[] = {
    {2, "STANDARD", 1, 2, false, kStd, F04, F01, F0A, 0x8804},
    {3, "NEUTRAL", 962, 3, false, {0x8804, 0x8204, 0x8004, 0x8004, 0x8004, 0x8004, 0xFF00, 0xFF00}, F04, F01, F0A, 0x8404},
    {4, "VIVID", 195, 4, false, {0x9004, 0x8404, 0x8004, 0x8004, 0x8004, 0x8004, 0xFF00, 0xFF00}, F04, F01, F0A, 0x8804},
    {5, "MONOCHROME", 1613, 5, false, {0x8C04, 0x8404, 0x8004, 0x8004, F04, F04, 0x8000, 0x8000}, F04, F01, F0A, 0x8804},
    {6, "FLAT", 654, 12, false, {0x8404, 0x8004, 0x8004, 0x8004, 0x8004, 0x8004, 0xFF00, 0xFF00}, F04, F01, F0A, 0x8004},
    {7, "AUTO", 719, 13, false, {F04, F04, F04, F04, F04, F04, 0xFF00, 0xFF00}, F04, 0x8001, F0A, F04},
    {8, "DREAM", 2049, 14, false, {0x7E04, 0x7C04, 0x8004, F04, 0x8004, 0x8004, 0xFF00, 0xFF00}, F04, F01, A0A, 0x7C04},
    {9, "MORNING", 2050, 15, false, {0x8804, 0x8204, 0x8004, F04, 0x8004, 0x8004, 0xFF00, 0xFF00}, F04, F01, A0A, 0x8404},
    {10, "POP", 2051, 16, false, {0x8C04, 0x8404, 0x8004, F04, 0x8004, 0x8004, 0xFF00, 0xFF00}, F04, F01, A0A, 0x8804},
    {11, "SUNDAY", 2052, 17, false, {0x8C04, 0x8404, 0x8004, F04, 0x8004, 0x8004, 0xFF00, 0xFF00}, F04, F01, A0A, 0x8804},
    {12, "SOMBER", 2053, 18, false, {0x9004, 0x8404, 0x8004, F04, 0x8004, 0x8004, 0xFF00, 0xFF00}, F04, F01, A0A, 0x8804},
    {13, "DRAMA", 2054, 19, false, {0x9004, 0x8404, 0x8004, F04, 0x8004, 0x8004, 0xFF00, 0xFF00}, F04, F01, A0A, 0x8804},
    {14, "SILENCE", 2055, 20, false, {0x8804, 0x8204, 0x8004, F04, 0x8004, 0x8004, 0xFF00, 0xFF00}, F04, F01, A0A, 0x8404},
    {15, "BLEACH", 2056, 21, false, {0x9004, 0x8404, 0x8004, F04, 0x8004, 0x8004, 0xFF00, 0xFF00}, F04, F01, A0A, 0x8804},
    {16, "MELANCHOLIC", 2057, 22, false, {0x8804, 0x8204, 0x8004, F04, 0x8004, 0x8004, 0xFF00, 0xFF00}, F04, F01, A0A, 0x8404},
    {17, "PURE", 2058, 23, false, {0x8804, 0x8204, 0x8004, F04, 0x8004, 0x8004, 0xFF00, 0xFF00}, F04, F01, A0A, 0x8404},
    {18, "DENIM", 2059, 24, false, {0x8C04, 0x8404, 0x8004, F04, 0x8004, 0x8004, 0xFF00, 0xFF00}, F04, F01, A0A, 0x8804},
    {19, "TOY", 2060, 25, false, {0x8C04, 0x8404, 0x8004, F04, 0x8004, 0x8004, 0xFF00, 0xFF00}, F04, F01, A0A, 0x8804},
    {20, "SEPIA", 2061, 26, false, {0x8C04, 0x8404, 0x8004, F04, F04, F04, 0x8000, 0xFF00}, 0x9004, F01, P0A, 0x8804},
    {21, "BLUE", 2062, 27, false, {0x8C04, 0x8404, 0x8004, F04, F04, F04, 0x8000, 0xFF00}, 0x9004, F01, P0A, 0x8804},
    {22, "RED", 2063, 28, false, {0x8C04, 0x8404, 0x8004, F04, F04, F04, 0x8000, 0xFF00}, 0x9004, F01, P0A, 0x8804},
    {23, "PINK", 2064, 29, false, {0x8C04, 0x8404, 0x8004, F04, F04, F04, 0x8000, 0xFF00}, 0x9004, F01, P0A, 0x8804},
    {24, "CHARCOAL", 2065, 30, false, {0x8804, 0x8204, 0x8004, F04, F04, F04, 0x8000, 0x8000}, F04, F01, A0A, 0x8404},
    {25, "GRAPHITE", 2066, 31, false, {0x9004, 0x8404, 0x8004, F04, F04, F04, 0x8000, 0x8000}, F04, F01, A0A, 0x8804},
    {26, "BINARY", 2067, 32, false, {0x8C04, 0x8404, 0x8004, F04, F04, F04, 0x8000, 0x8000}, F04, F01, A0A, 0x8804},
    {27, "CARBON", 2068, 33, false, {0x8C04, 0x8404, 0x8004, F04, F04, F04, 0x8000, 0x8000}, F04, F01, A0A, 0x8804},
    {32, "FLEXIBLE_COLOR", 32, 40, true, {0x8804, 0x8204, F04, F04, F04, F04, 0xFF00, 0xFF00}, F04, F01, F0A, 0x8404},
    {1158, "PORTRAIT", 1158, 10, false, {0x8804, 0x8004, 0x8004, 0x8004, 0x8004, 0x8004, 0xFF00, 0xFF00}, F04, F01, F0A, 0x8004},
    {1171, "RICH_TONE_PORTRAIT", 1171, 37, true, {0x8804, 0x8404, 0x8004, 0x8004, 0x8004, 0x8004, 0xFF00, 0xFF00}, F04, F01, F0A, 0x8404},
    {1223, "LANDSCAPE", 1223, 11, false, {0x9004, 0x8404, 0x8004, 0x8004, 0x8004, 0x8004, 0xFF00, 0xFF00}, F04, F01, F0A, 0x8804},
    {1620, "FLAT_MONOCHROME", 1620, 38, true, {0x8C04, 0x8004, 0x8004, 0x8004, F04, F04, 0x8000, 0x8000}, F04, F01, F0A, 0x8404},
    {1621, "DEEPTONE_MONOCHROME", 1621, 39, true, {0x8C04, 0x8004, 0x8004, 0x8004, F04, F04, 0x8000, 0x8000}, F04, F01, F0A, 0x8404},
};

struct D2xPreset {
  std::uint32_t code;
  std::string_view name;
  std::uint8_t identifier[2];
  std::uint32_t picture_control;
};
constexpr D2xPreset kD2xPresets[] = {
    {28, "D2XMODEI", {0x00, 0x14}, 6},
    {29, "D2XMODEII", {0x03, 0xD5}, 7},
    {30, "D2XMODEIII", {0x00, 0xD6}, 8},
};

// High byte first, whatever the machine's byte order: 0x8C04 becomes 8C 04.
void put_u16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v >> 8 & 0xFF);
  out += static_cast<char>(v & 0xFF);
}
void put_u32(std::string& out, std::uint32_t v) {
  put_u16(out, v >> 16);
  put_u16(out, v & 0xFFFF);
}
// Pads with zero bytes to exactly 20. The name must not be longer, because the unsigned
// subtraction would wrap to a huge count.
void put_name(std::string& out, std::string_view name) {
  out += name;
  out.append(20 - name.size(), '\0');
}
// The entry number sits in the third byte of the first four: entry 3 with a two-byte word starts
// 00 00 03 00, 00 00 00 02.
void put_entry(std::string& out, std::uint8_t number, std::string_view data) {
  put_u32(out, std::uint32_t(number) << 8);
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  out += data;
}
std::string word(std::uint16_t v) {
  std::string out;
  put_u16(out, v);
  return out;
}

// Entries are written in ascending number order, 1 to 22, and up to 32 for v310 presets. With the
// 4-byte head and tail that makes 248 bytes, or 392 for v310.
std::string standard_block(const Preset& p) {
  // The explicit length keeps the zero byte, at which a plain C string would end.
  std::string out("NCP\0", 4);
  put_entry(out, 1, p.v310 ? "0310" : "0300");
  std::string name;
  put_name(name, p.name);
  put_entry(out, 2, name);
  put_entry(out, 3, word(p.identifier));
  // words[i] ends up in entry 4 + i, so words[10] is entry 14 and words[18] is entry 22. All 19
  // must be set before the loop that writes them.
  std::uint16_t words[19];  // W4 … W22
  words[0] = 0x0000;
  words[1] = 0xFF01;
  for (int i = 0; i < 8; ++i) words[2 + i] = p.w6_13[i];
  words[10] = p.w14;
  for (int i = 11; i <= 15; ++i) words[i] = p.w15_19;
  words[16] = 0x8001;
  words[17] = p.w21;
  words[18] = p.w22;
  for (int i = 0; i < 19; ++i) put_entry(out, static_cast<std::uint8_t>(4 + i), word(words[i]));
  if (p.v310) {
    put_entry(out, 23, word(0xFF04));
    put_entry(out, 24, word(0xFF04));
    for (std::uint8_t n = 25; n <= 30; ++n) put_entry(out, n, word(0x8001));
    // 28 bytes: 24 times 0x80 and four more. The length argument is needed for the zero byte at
    // the end, as it is for the zeros inside entry 32.
    put_entry(out, 31, std::string(24, '\x80') + std::string("\x01\x01\x01\x00", 4));
    put_entry(out, 32, std::string("\x80\x00\x80\x80\x80\x00\x80\x80\x80\x00\x80\x80\x01\x01\x01\x00\xB2\x01\x80\x01", 20));
  }
  out.append(4, '\0');
  return out;
}

// Here the record number is a plain 1, not shifted as in put_entry. The length 0x24 is 36 bytes: 4
// of version text, 20 of name, 2 of identifier and 10 fixed ones. A change to any of these parts
// must change the length too.
std::string d2x_block(const D2xPreset& p) {
  std::string out("NCP\0", 4);
  put_u32(out, 1);
  put_u32(out, 0x24);
  out += "0100";
  put_name(out, p.name);
  out += static_cast<char>(p.identifier[0]);
  out += static_cast<char>(p.identifier[1]);
  out += std::string("\x00\x80\x82\x80\x80\x80\x80\xFF\xFF\xFF", 10);
  out.append(4, '\0');
  return out;
}

}  // namespace

// The flag is 0 for v310 presets and 1 for all others, D2X modes included: code 32 gives
// PictureControl 40 with flag 0, code 28 gives 6 with flag 1. The block is built anew on each
// call.
std::optional<PictureControlPreset> picture_control_preset(std::uint32_t code) {
  for (const D2xPreset& p : kD2xPresets)
    if (p.code == code) return PictureControlPreset{p.picture_control, 1, encode_base64_lines60(d2x_block(p))};
  for (const Preset& p : kPresets)
    if (p.code == code)
      return PictureControlPreset{p.picture_control, p.v310 ? 0u : 1u, encode_base64_lines60(standard_block(p))};
  return std::nullopt;
}

}  // namespace quorvel::nikon
