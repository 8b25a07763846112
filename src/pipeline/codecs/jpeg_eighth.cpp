#include "pipeline/codecs/jpeg_eighth.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "container/jpeg_walk.h"
#include "container/tiff_walk.h"
#include "pipeline/image/limits.h"

namespace quorvel::pipeline {

namespace {

// Zig-zag position to natural position, with sixteen more entries for the last
// coefficient: a corrupt run past it lands there, as in libjpeg.
constexpr std::uint8_t kNaturalOrder[64 + 16] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13,
    6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31,
    39, 46, 53, 60, 61, 54, 47, 55, 62, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};

// The coefficients the 2×2 reduced DCT reads: rows and columns 0, 1, 3, 5
// and 7. kReducedIndex gives each natural position's place among those 25
// (row by row), -1 for the others.
constexpr int kReducedLines[5] = {0, 1, 3, 5, 7};
constexpr auto kReducedIndex = [] {
  std::array<std::int8_t, 64> index{};
  index.fill(-1);
  for (int row = 0; row < 5; ++row)
    for (int column = 0; column < 5; ++column)
      index[kReducedLines[row] * 8 + kReducedLines[column]] = static_cast<std::int8_t>(row * 5 + column);
  return index;
}();

constexpr int kMaxComponents = 3;
constexpr int kMaxBlocksInMcu = 10;

// One code of up to kFastBits bits is found by one lookup; longer ones by
// walking the code lengths.
constexpr int kFastBits = 9;
// The AC codes (with their value bits) that lie wholly inside the next
// kSkipBits bits, chained, are stepped over by one lookup. Wider windows hold
// more codes but their tables leave the first-level cache; at 13 bits (16 KB)
// the two balance.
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

// What one marker segment before the scan means to the fast road: false
// for anything it leaves to libjpeg.
bool read_segment(const JpegSegmentHead& head, const std::uint8_t* data, Frame& frame, bool& have_frame,
                  bool& have_scan) {
  const int marker = head.marker;
  const std::uint8_t* body = data + head.contents;
  const auto body_size = static_cast<std::uint32_t>(head.length);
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
      have_scan = true;
      return true;
    }
    default:
      // Other frame types (progressive, lossless, arithmetic), their tables,
      // standalone markers; APPn, COM and the like are passed over.
      return marker >= 0xE0 && head.has_length;
  }
  return true;
}

// Reads the marker segments up to the first scan (through the project's one
// walk over them, by the segment editor's strict rule). False for anything
// the fast road leaves to libjpeg.
bool parse_headers(std::string_view bytes, Frame& frame) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  MemoryTiff source(bytes);
  bool have_frame = false, have_scan = false, understood = true;
  const auto walked = walk_jpeg_segments(source, kEditorWalk, [&](const JpegSegmentHead& head) {
    understood = read_segment(head, data, frame, have_frame, have_scan);
    return understood;
  });
  if (!walked || !understood || !have_scan || walked->end != JpegWalkEnd::start_of_scan) return false;
  frame.scan_start = static_cast<std::size_t>(walked->rest);
  return true;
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

// The scan's entropy-coded bytes with the stuffing and the markers taken out,
// one restart interval after another, and eight zero bytes after the end so
// that the reader can always load eight at once.
struct CodedData {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t size = 0;                    // with the eight zero bytes
  std::vector<std::size_t> interval_ends;  // where each restart interval's bytes end
};

// libjpeg reads a stuffed 0xFF (after any fill bytes) as data and stops at
// a marker; the scan must end in the end-of-image marker, after the restart
// markers in their order, for the fast road to take it.
std::optional<CodedData> unstuff(std::string_view bytes, const Frame& frame) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::uint8_t* at = data + frame.scan_start;
  const std::uint8_t* end = data + bytes.size();
  CodedData coded;
  const std::size_t room = std::size_t(end - at) + 8;
  coded.bytes.reset(new std::uint8_t[room]);
  advise_huge_pages(coded.bytes.get(), room);
  std::size_t written = 0;
  while (true) {
    const auto* ff = static_cast<const std::uint8_t*>(std::memchr(at, 0xFF, std::size_t(end - at)));
    if (!ff) return std::nullopt;  // no end-of-image marker
    std::memcpy(coded.bytes.get() + written, at, std::size_t(ff - at));
    written += std::size_t(ff - at);
    const std::uint8_t* after = ff + 1;
    while (after < end && *after == 0xFF) ++after;
    if (after == end) return std::nullopt;
    at = after + 1;
    if (*after == 0) {
      coded.bytes[written++] = 0xFF;
    } else if (*after >= 0xD0 && *after <= 0xD7 && frame.restart_interval &&
               *after - 0xD0 == static_cast<int>(coded.interval_ends.size() & 7)) {
      coded.interval_ends.push_back(written);
    } else if (*after == 0xD9) {
      coded.interval_ends.push_back(written);
      break;
    } else {
      return std::nullopt;
    }
  }
  std::fill(coded.bytes.get() + written, coded.bytes.get() + written + 8, 0);
  coded.size = written + 8;
  return coded;
}

// The coded bits, 64 at a time from the top of `buffer`.
struct BitReader {
  const std::uint8_t* base;
  const std::uint8_t* next;
  const std::uint8_t* limit;  // the end of the data plus its eight zero bytes
  std::uint64_t buffer = 0;
  int count = 0;
  std::size_t zeros = 0;  // zero bytes fed after the end, counted as read

  explicit BitReader(const CodedData& coded)
      : base(coded.bytes.get()), next(base), limit(base + coded.size) {}

  void fill() {
    if (next + 8 <= limit) {
      std::uint64_t word;
      std::memcpy(&word, next, 8);
      word = __builtin_bswap64(word);
      // As many whole bytes as fit; the part of the next byte that also lands
      // in the buffer is that byte's own bits, which the next fill puts there
      // again.
      buffer |= word >> count;
      const int take = (63 - count) >> 3;
      next += take;
      count += take * 8;
    } else {
      // Past the end: zero bits (those below `count` are zero already).
      const int take = (63 - count) >> 3;
      zeros += std::size_t(take);
      count += take * 8;
    }
  }
  void seek(std::uint64_t bit) {
    const std::uint64_t byte = bit / 8, size = std::uint64_t(limit - base);
    next = base + std::min(byte, size);
    zeros = byte > size ? std::size_t(byte - size) : 0;
    buffer = 0;
    count = 0;
    fill();
    drop(static_cast<int>(bit % 8));
  }
  // Bits read so far, zero bits after the end included.
  std::uint64_t position() const {
    return (std::uint64_t(next - base) + zeros) * 8 - static_cast<std::uint64_t>(count);
  }
  std::uint32_t peek(int bits) const { return static_cast<std::uint32_t>(buffer >> (64 - bits)); }
  void drop(int bits) {
    buffer <<= bits;
    count -= bits;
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
bool idct_2x2(std::int16_t dc, const std::uint8_t* positions, const std::int16_t* values, int count,
              const std::uint16_t* quant, std::uint8_t* out0, std::uint8_t* out1) {
  constexpr std::int64_t c7 = 5906, c5 = 6967, c3 = 10426, c1 = 29692;  // the odd part's factors
  auto fits_16_bits = [](std::int64_t value) { return value >= -32768 && value <= 32767; };
  if (count == 0) {  // most chroma blocks: the two passes come down to this
    const std::int64_t z = dequantize(dc, quant[0]);
    const std::int64_t sample = (z * 4 + 16) >> 5;
    if (!fits_16_bits(z * 4) || sample < -512 || sample > 511) return false;
    out0[0] = out0[1] = out1[0] = out1[1] = static_cast<std::uint8_t>(std::clamp<std::int64_t>(sample + 128, 0, 255));
    return true;
  }
  // The rows and columns read, 5 × 5, dequantised; columns with nothing in
  // them give nothing.
  std::int64_t z[25] = {};
  z[0] = dequantize(dc, quant[0]);
  if (!fits_16_bits(z[0])) return false;
  unsigned used_columns = 1;
  for (int i = 0; i < count; ++i) {
    const int at = kReducedIndex[positions[i]];
    z[at] = dequantize(values[i], quant[positions[i]]);
    if (!fits_16_bits(z[at])) return false;
    used_columns |= 1u << (at % 5);
  }
  std::int64_t work[2][5] = {};
  for (int column = 0; column < 5; ++column) {
    if (!(used_columns >> column & 1)) continue;
    const std::int64_t* c = z + column;  // row r at c[5 * r]
    const std::int64_t even = c[0] * (1 << 15);
    const std::int64_t odd = -c7 * c[20] + c5 * c[15] - c3 * c[10] + c1 * c[5];
    work[0][column] = (even + odd + (1 << 12)) >> 13;
    work[1][column] = (even - odd + (1 << 12)) >> 13;
    if (!fits_16_bits(work[0][column]) || !fits_16_bits(work[1][column])) return false;
  }
  std::uint8_t* rows[2] = {out0, out1};
  for (int r = 0; r < 2; ++r) {
    const std::int64_t* w = work[r];
    const std::int64_t even = w[0] * (1 << 15);
    const std::int64_t odd = -c7 * w[4] + c5 * w[3] - c3 * w[2] + c1 * w[1];
    for (int i = 0; i < 2; ++i) {
      const std::int64_t sample = ((i ? even - odd : even + odd) + (1 << 19)) >> 20;
      if (sample < -512 || sample > 511) return false;
      rows[r][i] = static_cast<std::uint8_t>(std::clamp<std::int64_t>(sample + 128, 0, 255));
    }
  }
  return true;
}

// One block's codes: its DC difference and, for a block of the 2×2 reduced
// DCT, the coefficients it reads, in the order the file sets them (a damaged
// run can set the last one more than once; the last setting counts).
struct CodedBlock {
  std::int16_t dc_difference = 0;
  std::uint8_t count = 0;
  std::uint8_t positions[64];
  std::int16_t values[64];
};

// Where each block of an MCU goes: its component and its place in the MCU.
struct BlockSlot {
  const HuffmanTable* dc = nullptr;
  const HuffmanTable* ac = nullptr;
  int component = 0;
  int x = 0, y = 0;  // in blocks within the component's part of the MCU
  bool keeps_ac = false;
};

struct Layout {
  BlockSlot slots[kMaxBlocksInMcu];
  int blocks_per_mcu = 0;
  std::uint32_t mcu_columns = 0, mcu_rows = 0;
  std::uint64_t mcus() const { return std::uint64_t(mcu_columns) * mcu_rows; }
};

Layout layout_of(const Frame& frame) {
  Layout layout;
  layout.mcu_columns = (frame.width + 8u * frame.h_max - 1) / (8u * frame.h_max);
  layout.mcu_rows = (frame.height + 8u * frame.v_max - 1) / (8u * frame.v_max);
  for (int c = 0; c < frame.count; ++c) {
    const Component& component = frame.components[c];
    for (int by = 0; by < component.v; ++by)
      for (int bx = 0; bx < component.h; ++bx)
        layout.slots[layout.blocks_per_mcu++] = BlockSlot{&frame.dc[component.dc_table], &frame.ac[component.ac_table],
                                                          c, bx, by, component.reduced == 2};
  }
  return layout;
}

// Reads one block's codes; false for a code its table does not have.
inline bool decode_block(BitReader& bits, const BlockSlot& slot, CodedBlock& block) {
  if (bits.count < 32) bits.fill();
  const int category = decode_symbol(bits, *slot.dc);
  if (category < 0) return false;
  block.dc_difference = static_cast<std::int16_t>(category ? receive_extend(bits, category) : 0);
  block.count = 0;
  if (!slot.keeps_ac) return skip_ac(bits, *slot.ac);
  for (int k = 1; k < 64; ++k) {
    if (bits.count < 32) bits.fill();
    const int symbol = decode_symbol(bits, *slot.ac);
    if (symbol < 0) return false;
    const int size = symbol & 15, run = symbol >> 4;
    if (size) {
      k += run;
      const int at = kNaturalOrder[k];
      if (kReducedIndex[at] >= 0) {
        block.positions[block.count] = static_cast<std::uint8_t>(at);
        block.values[block.count++] = static_cast<std::int16_t>(receive_extend(bits, size));
      } else {
        bits.drop(size);
      }
    } else if (run == 15) {
      k += 15;
    } else {
      break;
    }
  }
  return true;
}

// Puts one decoded block into its component's plane: one sample, or the 2×2
// of the reduced DCT. False where libjpeg's two ways of computing the latter
// would part (damaged data).
bool put_block(Frame& frame, const BlockSlot& slot, std::uint32_t mx, std::uint32_t my, std::int16_t dc,
               const std::uint8_t* positions, const std::int16_t* values, int count) {
  Component& component = frame.components[slot.component];
  const std::size_t row = (std::size_t(my) * component.v + slot.y) * component.reduced;
  const std::size_t column = (std::size_t(mx) * component.h + slot.x) * component.reduced;
  std::uint8_t* out = component.plane.data() + row * component.plane_width + column;
  const std::uint16_t* quant = frame.quant[component.quant].natural;
  if (!slot.keeps_ac) {
    *out = limit_idct(static_cast<int>((std::int64_t(dequantize(dc, quant[0])) + 4) >> 3));
    return true;
  }
  return idct_2x2(dc, positions, values, count, quant, out, out + component.plane_width);
}

// The scan one block after another, a restart interval at a time.
bool decode_in_order(Frame& frame, const Layout& layout, const CodedData& coded) {
  BitReader bits(coded);
  std::int32_t predictor[kMaxComponents] = {};
  const std::uint64_t interval = frame.restart_interval ? frame.restart_interval : layout.mcus();
  if (coded.interval_ends.size() != (layout.mcus() + interval - 1) / interval) return false;
  std::size_t current = 0;
  CodedBlock block;
  std::uint64_t left = interval;
  for (std::uint64_t mcu = 0; mcu < layout.mcus(); ++mcu, --left) {
    if (left == 0) {
      left = interval;
      // Every interval's codes end inside its own bytes; the next starts on
      // a byte of its own with the DC predictions back at zero.
      if (bits.position() > coded.interval_ends[current] * 8) return false;
      bits.seek(coded.interval_ends[current++] * 8);
      std::fill(std::begin(predictor), std::end(predictor), 0);
    }
    const auto mx = static_cast<std::uint32_t>(mcu % layout.mcu_columns);
    const auto my = static_cast<std::uint32_t>(mcu / layout.mcu_columns);
    for (int b = 0; b < layout.blocks_per_mcu; ++b) {
      const BlockSlot& slot = layout.slots[b];
      if (!decode_block(bits, slot, block)) return false;
      predictor[slot.component] = static_cast<std::int32_t>(static_cast<std::uint32_t>(predictor[slot.component]) +
                                                            static_cast<std::uint32_t>(block.dc_difference));
      if (!put_block(frame, slot, mx, my, static_cast<std::int16_t>(predictor[slot.component]), block.positions,
                     block.values, block.count))
        return false;
    }
  }
  return bits.position() <= coded.interval_ends.back() * 8;
}

// ---------------------------------------------------------------- in pieces
//
// A scan without restart markers is one long run of codes, yet Huffman codes
// fall back into step soon after a decoder starts in the middle of one. So
// each piece of the data is decoded on its own from a guessed start (the
// first block of an MCU, at the piece's first bit); then the decoder of the
// piece before carries on across the border until it meets a block that the
// piece's own decoder also began at the same bit with the same place in the
// MCU. From there on the two agree, and the piece's blocks are the true ones.
// Only the DC differences and the kept coefficients are held, so the blocks
// are put in the planes in order afterwards, with the predictions summed.

// Marks the first block of a guessed start: the blocks of one piece that are
// used must all follow from the one where the crossing met them.
constexpr std::uint8_t kGuessed = 0x80;

struct PieceBlock {
  std::uint32_t position;  // the bit the block's codes begin at
  std::int16_t dc_difference;
  std::uint8_t slot;   // the block's place in its MCU, | kGuessed
  std::uint8_t count;  // coefficients kept, next in the run's store
};

// Blocks read in a row, with the coefficients they keep.
struct BlockRun {
  std::vector<PieceBlock> blocks;
  std::vector<std::uint8_t> positions;
  std::vector<std::int16_t> values;

  void keep(std::uint64_t position, int slot, const CodedBlock& block) {
    blocks.push_back(PieceBlock{static_cast<std::uint32_t>(position), block.dc_difference,
                                static_cast<std::uint8_t>(slot), block.count});
    if (!block.count) return;
    positions.insert(positions.end(), block.positions, block.positions + block.count);
    values.insert(values.end(), block.values, block.values + block.count);
  }
};

struct Piece {
  std::uint64_t begin = 0, end = 0;  // bits
  BlockRun own;
  // Where the piece's decoder stopped: the first block it reached at or
  // after its end.
  std::uint64_t exit_position = 0;
  int exit_slot = 0;
  // The blocks read while crossing into the next piece, and the first of
  // that piece's own blocks that is true.
  BlockRun crossing;
  std::size_t joined_at = 0;
  bool joined = false;
};

void decode_piece(const Layout& layout, const CodedData& coded, Piece& piece) {
  BitReader bits(coded);
  bits.seek(piece.begin);
  int slot = 0;
  bool guessed = true;
  CodedBlock block;
  while (true) {
    const std::uint64_t position = bits.position();
    if (position >= piece.end) {
      piece.exit_position = position;
      piece.exit_slot = slot;
      return;
    }
    if (!decode_block(bits, layout.slots[slot], block)) {
      // A guess out of step with the codes: guess again one bit on.
      bits.seek(position + 1);
      slot = 0;
      guessed = true;
      continue;
    }
    piece.own.keep(position, slot | (guessed ? kGuessed : 0), block);
    guessed = false;
    slot = (slot + 1) % layout.blocks_per_mcu;
  }
}

// Carries the decoder of `from` on into `into` until the two meet.
void cross(const Layout& layout, const CodedData& coded, Piece& from, const Piece& into) {
  BitReader bits(coded);
  bits.seek(from.exit_position);
  int slot = from.exit_slot;
  std::size_t j = 0;
  CodedBlock block;
  while (true) {
    const std::uint64_t position = bits.position();
    const std::vector<PieceBlock>& theirs = into.own.blocks;
    while (j < theirs.size() && theirs[j].position < position) ++j;
    if (j < theirs.size() && theirs[j].position == position && (theirs[j].slot & ~kGuessed) == slot) {
      from.joined_at = j;
      from.joined = true;
      return;
    }
    if (position >= into.end || !decode_block(bits, layout.slots[slot], block)) return;
    from.crossing.keep(position, slot, block);
    slot = (slot + 1) % layout.blocks_per_mcu;
  }
}

bool decode_in_pieces(Frame& frame, const Layout& layout, const CodedData& coded, std::size_t piece_count) {
  const std::uint64_t data_bits = coded.interval_ends.back() * 8;
  std::vector<Piece> pieces(piece_count);
  for (std::size_t i = 0; i < piece_count; ++i) {
    pieces[i].begin = data_bits * i / piece_count;
    pieces[i].end = data_bits * (i + 1) / piece_count;
  }
  const std::uint64_t total = layout.mcus() * static_cast<std::uint64_t>(layout.blocks_per_mcu);
  tbb::parallel_for(std::size_t(0), piece_count, [&](std::size_t i) {
    // Each piece's records are reserved (and first touched) by the thread
    // that fills them: reserving them all beforehand was slower.
    Piece& piece = pieces[i];
    const std::size_t expected = total / piece_count + 64;
    piece.own.blocks.reserve(expected);
    advise_huge_pages(piece.own.blocks.data(), expected * sizeof(PieceBlock));
    decode_piece(layout, coded, piece);
  });
  tbb::parallel_for(std::size_t(1), piece_count,
                    [&](std::size_t i) { cross(layout, coded, pieces[i - 1], pieces[i]); });

  // The true blocks in order: the first piece's, then for each next piece
  // the blocks of the crossing into it and its own from where they met.
  // Each such run goes into the planes on its own, from the DC predictions
  // that the runs before it sum to.
  struct Run {
    const BlockRun* blocks;
    std::size_t from;
    std::uint64_t first_index;
    std::uint32_t sums[kMaxComponents];
  };
  std::vector<Run> runs;
  std::uint64_t found = 0;
  auto add_run = [&](const BlockRun& blocks, std::size_t from) {
    if (from >= blocks.blocks.size() || found >= total) return;
    runs.push_back(Run{&blocks, from, found, {}});
    found += blocks.blocks.size() - from;
  };
  for (std::size_t i = 0; i < piece_count; ++i) {
    if (i > 0) {
      if (!pieces[i - 1].joined) return false;
      add_run(pieces[i - 1].crossing, 0);
    }
    add_run(pieces[i].own, i > 0 ? pieces[i - 1].joined_at : 0);
  }
  if (found < total) return false;
  // The last block's codes end where the next one's begin, or where the
  // last piece's decoder stopped.
  std::uint64_t end_of_last = 0;
  if (found == total) {
    end_of_last = pieces.back().exit_position;
  } else {
    const Run& last = runs.back();
    end_of_last = last.blocks->blocks[last.from + (total - last.first_index)].position;
  }
  if (end_of_last > data_bits) return false;

  auto blocks_of = [&](const Run& run) {
    return std::min<std::uint64_t>(run.blocks->blocks.size() - run.from, total - run.first_index);
  };
  tbb::parallel_for(std::size_t(0), runs.size(), [&](std::size_t r) {
    Run& run = runs[r];
    for (std::uint64_t b = 0, n = blocks_of(run); b < n; ++b) {
      const PieceBlock& block = run.blocks->blocks[run.from + b];
      run.sums[layout.slots[block.slot & ~kGuessed].component] += static_cast<std::uint32_t>(block.dc_difference);
    }
  });
  std::vector<std::array<std::uint32_t, kMaxComponents>> starts(runs.size());
  std::array<std::uint32_t, kMaxComponents> sum{};
  for (std::size_t r = 0; r < runs.size(); ++r) {
    starts[r] = sum;
    for (int c = 0; c < kMaxComponents; ++c) sum[c] += runs[r].sums[c];
  }
  std::atomic<bool> failed{false};
  tbb::parallel_for(std::size_t(0), runs.size(), [&](std::size_t r) {
    const Run& run = runs[r];
    std::array<std::uint32_t, kMaxComponents> predictor = starts[r];
    std::size_t value = 0;
    for (std::size_t b = 0; b < run.from; ++b) value += run.blocks->blocks[b].count;
    const std::uint64_t first_mcu = run.first_index / layout.blocks_per_mcu;
    auto mx = static_cast<std::uint32_t>(first_mcu % layout.mcu_columns);
    auto my = static_cast<std::uint32_t>(first_mcu / layout.mcu_columns);
    int expected = static_cast<int>(run.first_index % layout.blocks_per_mcu);
    for (std::uint64_t b = 0, n = blocks_of(run); b < n; ++b) {
      const PieceBlock& block = run.blocks->blocks[run.from + b];
      const int place = block.slot & ~kGuessed;
      const BlockSlot& slot = layout.slots[place];
      predictor[slot.component] += static_cast<std::uint32_t>(block.dc_difference);
      // A guessed start after the run's first block means the codes went out
      // of step on the true road: damage.
      if (place != expected || (b > 0 && (block.slot & kGuessed)) ||
          !put_block(frame, slot, mx, my, static_cast<std::int16_t>(predictor[slot.component]),
                     run.blocks->positions.data() + value, run.blocks->values.data() + value, block.count)) {
        failed = true;
        return;
      }
      value += block.count;
      if (++expected == layout.blocks_per_mcu) {
        expected = 0;
        if (++mx == layout.mcu_columns) mx = 0, ++my;
      }
    }
  });
  return !failed;
}

// Below this much coded data a picture decodes faster than threads start.
constexpr std::size_t kPieceBytes = 512 * 1024;

// The scans being decoded in this process right now.
std::atomic<int> scans_in_flight{0};

bool decode_scan(std::string_view bytes, Frame& frame) {
  const auto coded = unstuff(bytes, frame);
  if (!coded) return false;
  const Layout layout = layout_of(frame);
  struct InFlight {
    int others = scans_in_flight.fetch_add(1);
    ~InFlight() { scans_in_flight.fetch_sub(1); }
  } in_flight;
  // Pieces pay for themselves only on cores that would otherwise wait: not
  // while other pictures (a grid's thumbnails) keep them busy. Block
  // positions are held in 32 bits.
  const std::size_t data_bytes = coded->interval_ends.back();
  const std::size_t workers = static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
  const std::size_t pieces = workers > 1 && in_flight.others == 0 && data_bytes < (std::size_t(1) << 29)
                                 ? std::min(workers * 2, data_bytes / kPieceBytes)
                                 : 1;
  if (frame.restart_interval || pieces < 2) return decode_in_order(frame, layout, *coded);
  // A damaged or odd run of codes that the pieces cannot agree on is read
  // once more in order, which also speaks for it.
  return decode_in_pieces(frame, layout, *coded, pieces) || decode_in_order(frame, layout, *coded);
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

// For each output column, the column of each component's plane it comes
// from (the replication of subsampled chroma).
using SourceColumns = std::array<std::vector<std::uint32_t>, kMaxComponents>;

void rgb_row(const Frame& frame, const SourceColumns& columns, std::uint32_t y, std::uint8_t* o, std::uint32_t width) {
  static const YccTables tables;
  const Component& luma = frame.components[0];
  const std::uint8_t* ys = luma.plane.data() + std::size_t(y / luma.expand_y) * luma.plane_width;
  const std::uint32_t* lx = columns[0].data();
  if (frame.count == 1) {
    for (std::uint32_t x = 0; x < width; ++x, o += 3) o[0] = o[1] = o[2] = ys[lx[x]];
    return;
  }
  const Component& blue = frame.components[1];
  const Component& red = frame.components[2];
  const std::uint8_t* cbs = blue.plane.data() + std::size_t(y / blue.expand_y) * blue.plane_width;
  const std::uint8_t* crs = red.plane.data() + std::size_t(y / red.expand_y) * red.plane_width;
  const std::uint32_t *bx = columns[1].data(), *rx = columns[2].data();
  for (std::uint32_t x = 0; x < width; ++x, o += 3) {
    const int l = ys[lx[x]], cb = cbs[bx[x]], cr = crs[rx[x]];
    o[0] = clamp_sample(l + tables.cr_r[cr]);
    o[1] = clamp_sample(l + ((tables.cb_g[cb] + tables.cr_g[cr]) >> 16));
    o[2] = clamp_sample(l + tables.cb_b[cb]);
  }
}

Raster to_rgb(const Frame& frame, Raster out) {
  SourceColumns columns;
  for (int c = 0; c < frame.count; ++c) {
    columns[c].resize(out.width());
    for (std::uint32_t x = 0; x < out.width(); ++x) columns[c][x] = x / frame.components[c].expand_x;
  }
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, out.height(), 32),
                    [&](const tbb::blocked_range<std::uint32_t>& rows) {
                      for (std::uint32_t y = rows.begin(); y < rows.end(); ++y)
                        rgb_row(frame, columns, y, out.row(y), out.width());
                    });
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
