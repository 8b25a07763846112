#include "pipeline/codecs/jpeg_eighth.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "pipeline/image/limits.h"

namespace quorvel::pipeline {

namespace {

// Zig-zag position to natural position, with sixteen more entries for the last
// coefficient: a corrupt run past it lands there, as in libjpeg.
constexpr std::uint8_t kNaturalOrder[64 + 16] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13,
    6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31,
    39, 46, 53, 60, 61, 54, 47, 55, 62, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};

// The coefficients the 2×2 reduced DCT reads: rows and columns 0, 1, 3, 5, 7.
constexpr auto kReducedInputs = [] {
  std::array<bool, 64> inputs{};
  for (int row : {0, 1, 3, 5, 7})
    for (int column : {0, 1, 3, 5, 7}) inputs[row * 8 + column] = true;
  return inputs;
}();

constexpr int kMaxComponents = 3;
constexpr int kMaxBlocksInMcu = 10;
constexpr int kMarkerAtEnd = 0x100;  // the data ended without a marker

// One code of up to kFastBits bits is found by one lookup; longer ones by
// walking the code lengths.
constexpr int kFastBits = 9;
// The AC codes (with their value bits) that lie wholly inside the next
// kSkipBits bits, chained, are stepped over by one lookup. 13 bits hold two
// to four codes of a typical photograph's blocks; a table of 16 KB stays in
// the first-level cache.
constexpr int kSkipBits = 13;

struct QuantTable {
  bool defined = false;
  std::uint16_t natural[64]{};
};

struct HuffmanTable {
  bool defined = false;
  // (length << 8) | symbol for codes of up to kFastBits bits, 0 otherwise.
  std::array<std::uint16_t, 1 << kFastBits> fast{};
  std::int32_t max_code[18]{};  // the largest code of each length, -1 for none
  std::int32_t value_offset[18]{};
  std::uint8_t symbols[256]{};
  // For AC tables: bits used (4 bits) | positions advanced << 4 (7 bits) |
  // end of block << 11; 0 when not even one code lies in the window.
  std::vector<std::uint16_t> skip;
};

struct Component {
  int id = 0;
  int h = 1, v = 1;   // sampling factors
  int quant = 0;
  int dc_table = 0, ac_table = 0;
  int reduced = 1;    // samples per block side: 1 (DC only) or 2
  int expand_x = 1, expand_y = 1;
  int plane_width = 0, plane_height = 0;
  std::vector<std::uint8_t> plane;
};

struct Frame {
  std::uint32_t width = 0, height = 0;
  int count = 0;
  Component components[kMaxComponents];
  int h_max = 1, v_max = 1;
  int restart_interval = 0;
  bool jfif = false;
  bool adobe = false;
  QuantTable quant[4];
  HuffmanTable dc[4], ac[4];
  std::size_t scan_start = 0;
};

std::uint32_t read16(const std::uint8_t* p) { return std::uint32_t(p[0]) << 8 | p[1]; }

// The decoding tables of one DHT table, refusing what libjpeg refuses.
bool build_table(HuffmanTable& table, const std::uint8_t* counts, const std::uint8_t* symbols, int total, bool ac) {
  table = HuffmanTable{};
  std::uint8_t lengths[256];
  std::uint32_t codes[256];
  std::uint32_t code = 0;
  int k = 0;
  for (int length = 1; length <= 16; ++length) {
    for (int i = 0; i < counts[length - 1]; ++i) {
      lengths[k] = static_cast<std::uint8_t>(length);
      codes[k++] = code++;
    }
    if (code >= (1u << length)) return false;  // more codes than the length holds, or all ones
    code <<= 1;
  }
  for (int i = 0; i < total; ++i) {
    if (!ac && symbols[i] > 15) return false;
    table.symbols[i] = symbols[i];
  }
  k = 0;
  for (int length = 1; length <= 16; ++length) {
    if (counts[length - 1]) {
      table.value_offset[length] = k - static_cast<std::int32_t>(codes[k]);
      k += counts[length - 1];
      table.max_code[length] = static_cast<std::int32_t>(codes[k - 1]);
    } else {
      table.max_code[length] = -1;
    }
  }
  table.max_code[17] = 0x7FFFFFFF;
  for (int i = 0; i < total; ++i) {
    if (lengths[i] > kFastBits) continue;
    const int spare = kFastBits - lengths[i];
    const std::uint32_t first = codes[i] << spare;
    for (std::uint32_t j = 0; j < (1u << spare); ++j)
      table.fast[first + j] = static_cast<std::uint16_t>(lengths[i] << 8 | symbols[i]);
  }
  if (!ac) {
    table.defined = true;
    return true;
  }
  table.skip.assign(1u << kSkipBits, 0);
  for (std::uint32_t pattern = 0; pattern < (1u << kSkipBits); ++pattern) {
    int used = 0, advanced = 0;
    bool end_of_block = false;
    while (advanced < 63) {
      const std::uint32_t window = (pattern << (32 - kSkipBits)) << used;
      const std::uint16_t entry = table.fast[window >> (32 - kFastBits)];
      const int length = entry >> 8;
      const int size = entry & 15, run = (entry >> 4) & 15;
      if (!entry || used + length + size > kSkipBits) break;
      used += length + size;
      if (size) {
        advanced += run + 1;
      } else if (run == 15) {
        advanced += 16;
      } else {
        end_of_block = true;
        break;
      }
    }
    if (used) table.skip[pattern] = static_cast<std::uint16_t>(used | advanced << 4 | (end_of_block ? 0x800 : 0));
  }
  table.defined = true;
  return true;
}

// Reads the marker segments up to the first scan. False for anything the
// fast road leaves to libjpeg.
bool parse_headers(std::string_view bytes, Frame& frame) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::size_t size = bytes.size();
  if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return false;
  std::size_t at = 2;
  bool have_frame = false;
  while (true) {
    if (at + 4 > size || data[at] != 0xFF) return false;
    while (at + 4 <= size && data[at + 1] == 0xFF) ++at;  // fill bytes
    if (at + 4 > size) return false;
    const int marker = data[at + 1];
    const std::uint32_t length = read16(data + at + 2);
    if (length < 2 || at + 2 + length > size) return false;
    const std::uint8_t* body = data + at + 4;
    const std::uint32_t body_size = length - 2;
    switch (marker) {
      case 0xC0:
      case 0xC1: {
        if (have_frame || body_size < 6 || body[0] != 8) return false;
        frame.height = read16(body + 1);
        frame.width = read16(body + 3);
        frame.count = body[5];
        if (frame.width == 0 || frame.height == 0) return false;
        if ((frame.count != 1 && frame.count != 3) || body_size < 6 + 3u * frame.count) return false;
        for (int c = 0; c < frame.count; ++c) {
          Component& component = frame.components[c];
          component.id = body[6 + 3 * c];
          component.h = body[7 + 3 * c] >> 4;
          component.v = body[7 + 3 * c] & 15;
          component.quant = body[8 + 3 * c];
          if (component.h < 1 || component.h > 4 || component.v < 1 || component.v > 4 || component.quant > 3)
            return false;
        }
        have_frame = true;
        break;
      }
      case 0xC4: {
        std::uint32_t o = 0;
        while (o < body_size) {
          if (o + 17 > body_size) return false;
          const int table_class = body[o] >> 4, id = body[o] & 15;
          if (table_class > 1 || id > 3) return false;
          int total = 0;
          for (int i = 0; i < 16; ++i) total += body[o + 1 + i];
          if (total > 256 || o + 17 + total > body_size) return false;
          if (!build_table(table_class ? frame.ac[id] : frame.dc[id], body + o + 1, body + o + 17, total,
                           table_class == 1))
            return false;
          o += 17 + total;
        }
        break;
      }
      case 0xDB: {
        std::uint32_t o = 0;
        while (o < body_size) {
          const int precision = body[o] >> 4, id = body[o] & 15;
          const std::uint32_t need = precision ? 128 : 64;
          if (precision > 1 || id > 3 || o + 1 + need > body_size) return false;
          QuantTable& table = frame.quant[id];
          for (int i = 0; i < 64; ++i)
            table.natural[kNaturalOrder[i]] =
                static_cast<std::uint16_t>(precision ? read16(body + o + 1 + 2 * i) : body[o + 1 + i]);
          table.defined = true;
          o += 1 + need;
        }
        break;
      }
      case 0xDD:
        if (body_size < 2) return false;
        frame.restart_interval = static_cast<int>(read16(body));
        break;
      case 0xE0:
        if (body_size >= 14 && std::memcmp(body, "JFIF\0", 5) == 0) frame.jfif = true;
        break;
      case 0xEE:
        if (body_size >= 12 && std::memcmp(body, "Adobe", 5) == 0) frame.adobe = true;
        break;
      case 0xDA: {
        if (!have_frame || body_size < 1) return false;
        const int in_scan = body[0];
        if (in_scan != frame.count || body_size < 4 + 2u * in_scan) return false;
        for (int c = 0; c < in_scan; ++c) {
          Component& component = frame.components[c];
          if (body[1 + 2 * c] != component.id) return false;
          component.dc_table = body[2 + 2 * c] >> 4;
          component.ac_table = body[2 + 2 * c] & 15;
          if (component.dc_table > 3 || component.ac_table > 3) return false;
          if (!frame.dc[component.dc_table].defined || !frame.ac[component.ac_table].defined) return false;
          if (!frame.quant[component.quant].defined) return false;
        }
        const std::uint8_t* tail = body + 1 + 2 * in_scan;
        if (tail[0] != 0 || tail[1] != 63 || tail[2] != 0) return false;  // a sequential scan
        frame.scan_start = at + 2 + length;
        return true;
      }
      default:
        // Other frame types (progressive, lossless, arithmetic), their tables,
        // and anything that ends the headers early.
        if ((marker >= 0xC2 && marker <= 0xCF) || marker == 0xD8 || marker == 0xD9 || marker == 0xDC ||
            (marker >= 0xD0 && marker <= 0xD7) || marker < 0xC0)
          return false;
        break;  // APPn, COM and the like
    }
    at += 2 + length;
  }
}

// The sampling of each component at 1/8, as libjpeg chooses it: a component
// subsampled by two both ways gets the 2×2 reduced DCT instead of being
// upsampled; the rest is replicated.
bool plan_components(Frame& frame) {
  if (frame.count == 1) {
    // One component is one non-interleaved scan of single blocks.
    Component& grey = frame.components[0];
    grey.h = grey.v = 1;
  }
  int blocks = 0;
  for (int c = 0; c < frame.count; ++c) {
    frame.h_max = std::max(frame.h_max, frame.components[c].h);
    frame.v_max = std::max(frame.v_max, frame.components[c].v);
    blocks += frame.components[c].h * frame.components[c].v;
  }
  if (blocks > kMaxBlocksInMcu) return false;
  const std::uint32_t mcu_columns = (frame.width + 8u * frame.h_max - 1) / (8u * frame.h_max);
  const std::uint32_t mcu_rows = (frame.height + 8u * frame.v_max - 1) / (8u * frame.v_max);
  for (int c = 0; c < frame.count; ++c) {
    Component& component = frame.components[c];
    int reduced = 1;
    while (reduced < 8 && frame.h_max % (component.h * reduced * 2) == 0 &&
           frame.v_max % (component.v * reduced * 2) == 0)
      reduced *= 2;
    if (reduced > 2) return false;
    component.reduced = reduced;
    if (frame.h_max % (component.h * reduced) || frame.v_max % (component.v * reduced)) return false;
    component.expand_x = frame.h_max / (component.h * reduced);
    component.expand_y = frame.v_max / (component.v * reduced);
    component.plane_width = static_cast<int>(mcu_columns) * component.h * reduced;
    component.plane_height = static_cast<int>(mcu_rows) * component.v * reduced;
    component.plane.assign(std::size_t(component.plane_width) * component.plane_height, 0);
  }
  return true;
}

// The entropy-coded bits, 64 at a time, with libjpeg's handling of stuffed
// bytes and markers: a marker (or the end of the data) stops the reading and
// zero bits follow, counted so that using them can be told from data.
struct BitReader {
  const std::uint8_t* next;
  const std::uint8_t* end;
  std::uint64_t buffer = 0;  // valid bits from the top
  int count = 0;
  int padding = 0;  // zero bits put in after the marker
  int marker = -1;

  void fill() {
    if (marker < 0 && end - next >= 8) {
      std::uint64_t word;
      std::memcpy(&word, next, 8);
      word = __builtin_bswap64(word);
      const std::uint64_t inverted = ~word;
      // No 0xFF among the eight bytes: take as many whole bytes as fit. The
      // part of the next byte that also lands in the buffer is that byte's own
      // bits, which the next fill puts there again.
      if (((inverted - 0x0101010101010101ULL) & ~inverted & 0x8080808080808080ULL) == 0) {
        buffer |= word >> count;
        const int take = (63 - count) >> 3;
        next += take;
        count += take * 8;
        return;
      }
    }
    while (count <= 56) {
      std::uint64_t byte = 0;
      if (marker >= 0) {
        padding += 8;
      } else if (next >= end) {
        marker = kMarkerAtEnd;
        padding += 8;
      } else if (*next != 0xFF) {
        byte = *next++;
      } else {
        const std::uint8_t* after = next + 1;
        while (after < end && *after == 0xFF) ++after;
        if (after < end && *after == 0) {
          byte = 0xFF;
          next = after + 1;
        } else {
          marker = after < end ? *after : kMarkerAtEnd;
          next = after < end ? after + 1 : end;
          padding += 8;
        }
      }
      buffer |= byte << (56 - count);
      count += 8;
    }
  }
  std::uint32_t peek(int bits) const { return static_cast<std::uint32_t>(buffer >> (64 - bits)); }
  void drop(int bits) {
    buffer <<= bits;
    count -= bits;
  }
  bool used_padding() const { return count < padding; }
  void restart() {
    buffer = 0;
    count = padding = 0;
    marker = -1;
  }
};

// One code, the long way when it is longer than the fast lookup; -1 for a
// code the table does not have. Needs 16 bits in the reader.
inline int decode_symbol(BitReader& bits, const HuffmanTable& table) {
  const std::uint16_t entry = table.fast[bits.peek(kFastBits)];
  if (entry) {
    bits.drop(entry >> 8);
    return entry & 0xFF;
  }
  int length = kFastBits + 1;
  std::int32_t code = static_cast<std::int32_t>(bits.peek(length));
  while (length <= 16 && code > table.max_code[length]) code = static_cast<std::int32_t>(bits.peek(++length));
  if (length > 16) return -1;
  bits.drop(length);
  return table.symbols[(code + table.value_offset[length]) & 0xFF];
}

// A value of `size` bits in JPEG's sign convention. Needs `size` bits.
inline int receive_extend(BitReader& bits, int size) {
  const int value = static_cast<int>(bits.peek(size));
  bits.drop(size);
  return value < (1 << (size - 1)) ? value - (1 << size) + 1 : value;
}

// Steps over the AC codes of a block whose AC values are not needed.
inline bool skip_ac(BitReader& bits, const HuffmanTable& table) {
  int k = 1;
  while (k < 64) {
    if (bits.count < 32) bits.fill();
    const std::uint16_t entry = table.skip[bits.peek(kSkipBits)];
    if (entry) {
      const int advanced = (entry >> 4) & 0x7F;
      const int end_of_block = entry >> 11;
      // Unless the chain runs past the block's last coefficient into the
      // next block's codes (an end-of-block code must come before it).
      if (k + advanced + end_of_block <= 64) {
        bits.drop(entry & 15);
        k += advanced;
        if (end_of_block) return true;
        continue;
      }
    }
    const int symbol = decode_symbol(bits, table);
    if (symbol < 0) return false;
    const int size = symbol & 15, run = symbol >> 4;
    if (size) {
      bits.drop(size);
      k += run + 1;
    } else if (run == 15) {
      k += 16;
    } else {
      return true;
    }
  }
  return true;
}

// libjpeg's table after its inverse DCT: a descaled sample, wrapped to ten
// bits, centred and limited.
inline std::uint8_t limit_idct(int value) {
  const int index = value & 1023;
  if (index < 128) return static_cast<std::uint8_t>(index + 128);
  if (index < 512) return 255;
  if (index < 896) return 0;
  return static_cast<std::uint8_t>(index - 896);
}

// libjpeg keeps its dequantisation factors as 16-bit signed numbers.
inline std::int32_t dequantize(std::int16_t coefficient, std::uint16_t factor) {
  return std::int32_t(coefficient) * static_cast<std::int16_t>(factor);
}

// libjpeg's 2×2 reduced inverse DCT (from the coefficients of rows and
// columns 0, 1, 3, 5 and 7), fixed point with 13 fraction bits. libjpeg runs
// it either in plain C or with SIMD, which keeps products and the first pass
// in 16 bits and saturates where C wraps; the two agree, and this gives their
// answer, as long as the values stay in 16 bits and the samples within
// 512 of the centre. False outside that (only damaged data gets there), and
// the file goes to libjpeg.
bool idct_2x2(const std::int16_t* coef, const std::uint16_t* quant, bool has_ac, std::uint8_t* out0,
              std::uint8_t* out1) {
  constexpr std::int64_t c7 = 5906, c5 = 6967, c3 = 10426, c1 = 29692;  // the odd part's factors
  auto fits_16_bits = [](std::int64_t value) { return value >= -32768 && value <= 32767; };
  if (!has_ac) {  // most chroma blocks: the two passes come down to this
    const std::int64_t z = dequantize(coef[0], quant[0]);
    const std::int64_t sample = (z * 4 + 16) >> 5;
    if (!fits_16_bits(z * 4) || sample < -512 || sample > 511) return false;
    out0[0] = out0[1] = out1[0] = out1[1] = static_cast<std::uint8_t>(std::clamp<std::int64_t>(sample + 128, 0, 255));
    return true;
  }
  std::int64_t work[2][8] = {};
  for (int column : {0, 1, 3, 5, 7}) {
    std::int64_t z[8] = {};
    for (int row : {0, 1, 3, 5, 7}) {
      z[row] = dequantize(coef[row * 8 + column], quant[row * 8 + column]);
      if (!fits_16_bits(z[row])) return false;
    }
    const std::int64_t even = z[0] * (1 << 15);
    const std::int64_t odd = -c7 * z[7] + c5 * z[5] - c3 * z[3] + c1 * z[1];
    work[0][column] = (even + odd + (1 << 12)) >> 13;
    work[1][column] = (even - odd + (1 << 12)) >> 13;
    if (!fits_16_bits(work[0][column]) || !fits_16_bits(work[1][column])) return false;
  }
  std::uint8_t* rows[2] = {out0, out1};
  for (int r = 0; r < 2; ++r) {
    const std::int64_t* w = work[r];
    const std::int64_t even = w[0] * (1 << 15);
    const std::int64_t odd = -c7 * w[7] + c5 * w[5] - c3 * w[3] + c1 * w[1];
    for (int i = 0; i < 2; ++i) {
      const std::int64_t sample = ((i ? even - odd : even + odd) + (1 << 19)) >> 20;
      if (sample < -512 || sample > 511) return false;
      rows[r][i] = static_cast<std::uint8_t>(std::clamp<std::int64_t>(sample + 128, 0, 255));
    }
  }
  return true;
}

// Decodes every block of the scan into the component planes.
bool decode_scan(std::string_view bytes, Frame& frame) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  BitReader bits{data + frame.scan_start, data + bytes.size()};
  const std::uint32_t mcu_columns = (frame.width + 8u * frame.h_max - 1) / (8u * frame.h_max);
  const std::uint32_t mcu_rows = (frame.height + 8u * frame.v_max - 1) / (8u * frame.v_max);
  std::int32_t predictor[kMaxComponents] = {};
  int restarts_left = frame.restart_interval;
  int next_restart = 0;
  alignas(16) std::int16_t coef[64];
  for (std::uint32_t my = 0; my < mcu_rows; ++my) {
    for (std::uint32_t mx = 0; mx < mcu_columns; ++mx) {
      if (frame.restart_interval) {
        if (restarts_left == 0) {
          if (bits.marker < 0 && bits.count < 8) bits.fill();
          if (bits.used_padding() || bits.marker != 0xD0 + next_restart) return false;
          bits.restart();
          next_restart = (next_restart + 1) & 7;
          std::fill(std::begin(predictor), std::end(predictor), 0);
          restarts_left = frame.restart_interval;
        }
        --restarts_left;
      }
      for (int c = 0; c < frame.count; ++c) {
        Component& component = frame.components[c];
        const HuffmanTable& dc_table = frame.dc[component.dc_table];
        const HuffmanTable& ac_table = frame.ac[component.ac_table];
        const std::uint16_t* quant = frame.quant[component.quant].natural;
        for (int by = 0; by < component.v; ++by) {
          for (int bx = 0; bx < component.h; ++bx) {
            if (bits.count < 32) bits.fill();
            const int category = decode_symbol(bits, dc_table);
            if (category < 0) return false;
            if (category) predictor[c] = static_cast<std::int32_t>(static_cast<std::uint32_t>(predictor[c]) +
                                                                   static_cast<std::uint32_t>(receive_extend(bits, category)));
            const std::int16_t dc = static_cast<std::int16_t>(predictor[c]);
            const std::size_t row = (std::size_t(my) * component.v + by) * component.reduced;
            const std::size_t column = (std::size_t(mx) * component.h + bx) * component.reduced;
            std::uint8_t* out = component.plane.data() + row * component.plane_width + column;
            if (component.reduced == 1) {
              if (!skip_ac(bits, ac_table)) return false;
              *out = limit_idct(static_cast<int>((std::int64_t(dequantize(dc, quant[0])) + 4) >> 3));
              continue;
            }
            std::memset(coef, 0, sizeof coef);
            coef[0] = dc;
            bool has_ac = false;
            for (int k = 1; k < 64; ++k) {
              if (bits.count < 32) bits.fill();
              const int symbol = decode_symbol(bits, ac_table);
              if (symbol < 0) return false;
              const int size = symbol & 15, run = symbol >> 4;
              if (size) {
                k += run;
                const int at = kNaturalOrder[k];
                if (kReducedInputs[at]) {
                  coef[at] = static_cast<std::int16_t>(receive_extend(bits, size));
                  has_ac = true;
                } else {
                  bits.drop(size);
                }
              } else if (run == 15) {
                k += 15;
              } else {
                break;
              }
            }
            if (!idct_2x2(coef, quant, has_ac, out, out + component.plane_width)) return false;
          }
        }
      }
    }
  }
  // The scan must end where its data ends, at the end of the image.
  if (bits.used_padding()) return false;
  while (bits.marker < 0) {
    bits.restart();
    bits.fill();
  }
  return bits.marker == 0xD9;
}

struct YccTables {
  int cr_r[256], cb_b[256], cr_g[256], cb_g[256];
  YccTables() {
    constexpr int kScale = 16;
    constexpr std::int64_t half = std::int64_t(1) << (kScale - 1);
    auto fix = [](double x) { return static_cast<std::int64_t>(x * (1 << kScale) + 0.5); };
    for (int i = 0; i < 256; ++i) {
      const std::int64_t x = i - 128;
      cr_r[i] = static_cast<int>((fix(1.40200) * x + half) >> kScale);
      cb_b[i] = static_cast<int>((fix(1.77200) * x + half) >> kScale);
      cr_g[i] = static_cast<int>(-fix(0.71414) * x);
      cb_g[i] = static_cast<int>(-fix(0.34414) * x + half);
    }
  }
};

inline std::uint8_t clamp_sample(int value) { return static_cast<std::uint8_t>(std::clamp(value, 0, 255)); }

Raster to_rgb(const Frame& frame, Raster out) {
  static const YccTables tables;
  const std::uint32_t width = out.width(), height = out.height();
  const Component& luma = frame.components[0];
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* o = out.row(y);
    const std::uint8_t* ys = luma.plane.data() + std::size_t(y / luma.expand_y) * luma.plane_width;
    if (frame.count == 1) {
      for (std::uint32_t x = 0; x < width; ++x, o += 3) o[0] = o[1] = o[2] = ys[x / luma.expand_x];
      continue;
    }
    const Component& blue = frame.components[1];
    const Component& red = frame.components[2];
    const std::uint8_t* cbs = blue.plane.data() + std::size_t(y / blue.expand_y) * blue.plane_width;
    const std::uint8_t* crs = red.plane.data() + std::size_t(y / red.expand_y) * red.plane_width;
    for (std::uint32_t x = 0; x < width; ++x, o += 3) {
      const int l = ys[x / luma.expand_x], cb = cbs[x / blue.expand_x], cr = crs[x / red.expand_x];
      o[0] = clamp_sample(l + tables.cr_r[cr]);
      o[1] = clamp_sample(l + ((tables.cb_g[cb] + tables.cr_g[cr]) >> 16));
      o[2] = clamp_sample(l + tables.cb_b[cb]);
    }
  }
  return out;
}

}  // namespace

std::optional<Raster> decode_jpeg_eighth(std::string_view bytes, std::uint32_t requested) {
  Frame frame;
  if (!parse_headers(bytes, frame)) return std::nullopt;
  if ((std::max(frame.width, frame.height) >> 3) < requested) return std::nullopt;
  // Colour as libjpeg reads it: three components are YCbCr unless an Adobe
  // marker or R, G, B identifiers without JFIF say otherwise.
  if (frame.adobe) return std::nullopt;
  if (frame.count == 3 && !frame.jfif && frame.components[0].id == 'R' && frame.components[1].id == 'G' &&
      frame.components[2].id == 'B')
    return std::nullopt;
  if (!check_budget(DecodeLimits{}, frame.width, frame.height, 1).ok()) return std::nullopt;
  if (!plan_components(frame)) return std::nullopt;
  if (!decode_scan(bytes, frame)) return std::nullopt;
  auto out = Raster::allocate((frame.width + 7) / 8, (frame.height + 7) / 8, Channels::rgb, Sample::u8);
  if (!out) return std::nullopt;
  return to_rgb(frame, std::move(*out));
}

}  // namespace quorvel::pipeline
