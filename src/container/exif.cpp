/*
 * Turns TIFF-structured EXIF data into a flat list of fields plus thumbnail bytes, and turns such
 * a list back into a fresh little-endian block. Reading starts at the header, takes the first
 * directory, then follows the offsets gathered in Pointers to the others. Values become
 * little-endian as they are read, so the writer copies them without knowing the source order.
 * Writing sorts fields into directories, adds new pointer entries, computes each offset in one
 * pass and fills the bytes in a second, so the two passes must agree on sizes.
 */
#include "container/exif.h"

#include <algorithm>
#include <set>

namespace quorvel::pipeline {

namespace {

using namespace exif_tag;

// Tags whose values are offsets into the original data; copied as they are
// they would point at the wrong bytes, so they are not carried over.
constexpr std::uint16_t kOffsetTags[] = {kStripOffsets,    kStripByteCounts, kTileOffsets,   kTileByteCounts,
                                         kSubIfds,         kThumbnailOffset, kThumbnailLength};

unsigned element_size(std::uint16_t type) { return exif_type_size(type); }

// The size of the units that byte order applies to.
unsigned swap_unit(std::uint16_t type) {
  // A rational is two 4-byte numbers, so swapping all 8 bytes at once would also exchange
  // numerator and denominator.
  switch (type) {
    case kRational: case kSRational: return 4;
    default: return element_size(type);
  }
}

// `n` bytes at `at` in little-endian order, by units of `unit` bytes.
std::string little_endian(const TiffWalk& r, std::uint64_t at, std::size_t n, unsigned unit) {
  std::string out(r.bytes(at, n));
  // Big-endian SHORTs 00 06 00 01 become 06 00 01 00: each unit is reversed, while the order of
  // the elements stays.
  if (r.big_endian() && unit > 1)
    for (std::size_t i = 0; i + unit <= out.size(); i += unit) std::reverse(out.begin() + i, out.begin() + i + unit);
  return out;
}

struct Pointers {
  std::optional<std::uint32_t> exif, gps, interop, thumbnail_offset, thumbnail_length;
  // Set when the thumbnail directory has StripOffsets; parse_exif then drops that directory's
  // fields and thumbnail.
  bool strips = false;
};

Failure damaged(const char* what) { return fail(std::string("invalid EXIF data: ") + what); }

// Reads one directory; returns the offset of the next one (0 for none).
Result<std::uint32_t> read_ifd(const TiffWalk& r, std::uint32_t offset, ExifIfd ifd, std::vector<ExifField>& out,
                               Pointers& pointers) {
  const auto count = r.entry_count(offset);
  if (!count) return damaged("directory outside the data");
  // After the 2-byte count come 12 bytes per entry and the 4-byte offset of the next directory, so
  // 3 entries need 40 more bytes. This check covers the entry reads in the loop and the final read
  // of the next offset.
  if (!r.has(offset + 2, std::uint64_t(*count) * 12 + 4)) return damaged("directory runs past the end of the data");
  for (std::uint32_t i = 0; i < *count; ++i) {
    const TiffEntry entry = *r.entry(offset, i);
    const auto span = r.value_span(entry);  // none for an unknown type or a value outside the data
    if (!span) continue;
    ExifField f;
    f.ifd = ifd;
    f.tag = entry.tag;
    f.type = entry.type;
    f.count = entry.count;
    const bool pointer_type = f.type == kLong || f.type == kIfdType;
    const bool primary_or_exif = ifd == ExifIfd::primary || ifd == ExifIfd::exif;
    // Pointers taken here never reach the field list, because their offsets hold only for the
    // source layout; write_exif makes new ones.
    if (pointer_type && f.count == 1) {
      const std::uint32_t value = r.u32(span->at);
      if (ifd == ExifIfd::primary && f.tag == kExifIfdPointer) { pointers.exif = value; continue; }
      if (ifd == ExifIfd::primary && f.tag == kGpsIfdPointer) { pointers.gps = value; continue; }
      if (primary_or_exif && f.tag == kInteropPointer) { pointers.interop = value; continue; }
    }
    // There is no continue here, so offset and length are also listed as fields; write_exif leaves
    // them out and rebuilds both from the thumbnail bytes.
    if (ifd == ExifIfd::thumbnail) {
      if (f.tag == kThumbnailOffset && f.count == 1) pointers.thumbnail_offset = r.u32(span->at);
      if (f.tag == kThumbnailLength && f.count == 1)
        pointers.thumbnail_length = f.type == kShort ? r.u16(span->at) : r.u32(span->at);
      if (f.tag == kStripOffsets) pointers.strips = true;
    }
    f.value = little_endian(r, span->at, static_cast<std::size_t>(span->size), swap_unit(f.type));
    out.push_back(std::move(f));
  }
  return r.u32(offset + 2 + std::uint64_t(*count) * 12);
}

bool is_offset_tag(std::uint16_t tag) {
  return std::find(std::begin(kOffsetTags), std::end(kOffsetTags), tag) != std::end(kOffsetTags);
}

void put16(std::string& out, std::size_t at, std::uint32_t v) {
  out[at] = static_cast<char>(v);
  out[at + 1] = static_cast<char>(v >> 8);
}
void put32(std::string& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>(v >> (8 * i));
}

struct Entry {
  std::uint16_t tag, type;
  std::uint32_t count;
  std::string value;
  bool patch_to_blob = false;  // the value is an offset to the thumbnail blob
  int patch_to_ifd = -1;       // the value is the offset of this directory
};

}  // namespace

std::optional<std::uint32_t> ExifField::first_unsigned() const {
  const auto* p = reinterpret_cast<const std::uint8_t*>(value.data());
  // The size check guards the byte reads below. A type of unknown size passes it with 0 but
  // matches no case and gives none.
  if (count == 0 || value.size() < element_size(type)) return std::nullopt;
  if (type == kByte) return std::uint32_t(p[0]);
  if (type == kShort) return std::uint32_t(p[0] | (p[1] << 8));
  if (type == kLong) return std::uint32_t(p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24));
  return std::nullopt;
}

// The first match wins when a tag is repeated. The pointer leads into `fields` and is invalid once
// that vector reallocates.
const ExifField* Exif::find(ExifIfd ifd, std::uint16_t tag) const {
  for (const auto& f : fields)
    if (f.ifd == ifd && f.tag == tag) return &f;
  return nullptr;
}

Result<Exif> parse_exif(std::string_view tiff, ExifDirectories directories) {
  MemoryTiff bytes(tiff);
  return parse_exif(bytes, directories);
}

Result<Exif> parse_exif(TiffBytes& tiff, ExifDirectories directories) {
  // The header is 8 bytes: byte-order mark, the number 42 at 2 and the first directory's offset at
  // 4.
  if (tiff.size() < 8) return damaged("too short");
  const auto walk = TiffWalk::from_header(tiff, false);
  if (!walk) return damaged("no byte-order mark");
  const TiffWalk& r = *walk;
  if (r.u16(2) != 42) return damaged("not TIFF-structured");
  Exif exif;
  Pointers pointers;
  std::set<std::uint32_t> visited;
  auto read = [&](std::uint32_t offset, ExifIfd ifd) -> Result<std::uint32_t> {
    // A directory that points back at one already read would loop.
    if (!visited.insert(offset).second) return damaged("directories form a loop");
    return read_ifd(r, offset, ifd, exif.fields, pointers);
  };
  const std::uint32_t next = QV_TRY(read(r.u32(4), ExifIfd::primary));
  if (directories == ExifDirectories::primary) return exif;
  // The Exif directory must be read before the interop pointer is tested, since that pointer may
  // be found in it.
  if (pointers.exif) QV_TRY(read(*pointers.exif, ExifIfd::exif));
  if (pointers.gps) QV_TRY(read(*pointers.gps, ExifIfd::gps));
  if (pointers.interop) QV_TRY(read(*pointers.interop, ExifIfd::interop));
  // A next offset that is zero, already visited or outside the data just means no thumbnail
  // directory, whereas a repeated offset passed to `read` is an error.
  if (next != 0 && visited.count(next) == 0 && r.has(next, 2)) {
    // Collected apart from exif.fields, so that a read failing halfway leaves no partial thumbnail
    // fields behind.
    std::vector<ExifField> thumbnail_fields;
    Pointers thumbnail_pointers;
    visited.insert(next);
    // A damaged second directory loses the thumbnail, not the whole EXIF.
    if (read_ifd(r, next, ExifIfd::thumbnail, thumbnail_fields, thumbnail_pointers).ok() && !thumbnail_pointers.strips) {
      if (thumbnail_pointers.thumbnail_offset && thumbnail_pointers.thumbnail_length &&
          r.has(*thumbnail_pointers.thumbnail_offset, *thumbnail_pointers.thumbnail_length))
        exif.thumbnail = std::string(tiff.at(*thumbnail_pointers.thumbnail_offset, *thumbnail_pointers.thumbnail_length));
      for (auto& f : thumbnail_fields) exif.fields.push_back(std::move(f));
    }
  }
  return exif;
}

ExifField short_field(ExifIfd ifd, std::uint16_t tag, std::uint16_t value) {
  ExifField f;
  f.ifd = ifd;
  f.tag = tag;
  f.type = kShort;
  f.count = 1;
  f.value = std::string{static_cast<char>(value & 0xff), static_cast<char>(value >> 8)};
  return f;
}

Result<std::string> write_exif(const Exif& exif) {
  // Directories in file order: IFD0, Exif, GPS, interoperability, IFD1.
  constexpr int kPrimary = 0, kExif = 1, kGps = 2, kInterop = 3, kThumbnail = 4;
  std::vector<Entry> dirs[5];
  // The enum's order is not the file order: thumbnail comes second there but last here, so a cast
  // would not do.
  auto dir_of = [](ExifIfd ifd) {
    switch (ifd) {
      case ExifIfd::primary: return kPrimary;
      case ExifIfd::exif: return kExif;
      case ExifIfd::gps: return kGps;
      case ExifIfd::interop: return kInterop;
      case ExifIfd::thumbnail: return kThumbnail;
    }
    return kPrimary;
  };
  for (const auto& f : exif.fields) {
    if (is_offset_tag(f.tag) && (f.ifd == ExifIfd::primary || f.ifd == ExifIfd::thumbnail)) continue;
    // The count written must describe exactly the bytes stored: 3 SHORTs need a 6-byte value.
    if (element_size(f.type) == 0 || f.value.size() != std::uint64_t(f.count) * element_size(f.type))
      return fail("invalid EXIF field " + std::to_string(f.tag));
    dirs[dir_of(f.ifd)].push_back(Entry{f.tag, f.type, f.count, f.value});
  }
  // The target's offset is unknown until the layout is done. The four zero bytes already have the
  // final size, so patching them later moves nothing.
  auto pointer = [](std::uint16_t tag, int target) {
    Entry e{tag, kLong, 1, std::string(4, '\0')};
    e.patch_to_ifd = target;
    return e;
  };
  // Innermost first: the interop pointer can make an empty Exif directory non-empty, which then
  // needs its own pointer in IFD0.
  if (!dirs[kInterop].empty()) dirs[kExif].push_back(pointer(kInteropPointer, kInterop));
  if (!dirs[kExif].empty()) dirs[kPrimary].push_back(pointer(kExifIfdPointer, kExif));
  if (!dirs[kGps].empty()) dirs[kPrimary].push_back(pointer(kGpsIfdPointer, kGps));
  if (!exif.thumbnail.empty()) {
    Entry offset{kThumbnailOffset, kLong, 1, std::string(4, '\0')};
    offset.patch_to_blob = true;
    dirs[kThumbnail].push_back(std::move(offset));
    Entry length{kThumbnailLength, kLong, 1, std::string(4, '\0')};
    put32(length.value, 0, static_cast<std::uint32_t>(exif.thumbnail.size()));
    dirs[kThumbnail].push_back(std::move(length));
  }
  for (auto& d : dirs)
    std::stable_sort(d.begin(), d.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
  const bool has_thumbnail_dir = !dirs[kThumbnail].empty();

  // Lay out: header, then each non-empty directory followed by its values.
  std::size_t offsets[5] = {0, 0, 0, 0, 0};
  // A lone SHORT Orientation gives 8 for the header plus 2 + 12 + 4, so 26 bytes in all.
  std::size_t at = 8;
  for (int d = 0; d < 5; ++d) {
    // IFD0 is written even when empty, because the header must point at a directory.
    if (dirs[d].empty() && d != kPrimary) continue;
    offsets[d] = at;
    at += 2 + dirs[d].size() * 12 + 4;
    // Values of up to 4 bytes sit inside their entry and take no extra room; a 5-byte value takes
    // 6, keeping what follows on even offsets.
    for (const auto& e : dirs[d])
      if (e.value.size() > 4) at += e.value.size() + (e.value.size() % 2);
  }
  const std::size_t blob_at = at;
  at += exif.thumbnail.size();
  // Comes before the offsets are narrowed to 32 bits, and covers the thumbnail length stored
  // above, since `at` includes it.
  if (at > 0xffffffffu) return fail("EXIF data too large");

  // The zero fill supplies the padding after odd-sized values and the unused bytes of short ones.
  std::string out(at, '\0');
  out[0] = 'I';
  out[1] = 'I';
  put16(out, 2, 42);
  put32(out, 4, static_cast<std::uint32_t>(offsets[kPrimary]));
  for (int d = 0; d < 5; ++d) {
    if (dirs[d].empty() && d != kPrimary) continue;
    std::size_t entry = offsets[d];
    put16(out, entry, static_cast<std::uint32_t>(dirs[d].size()));
    entry += 2;
    // Must advance exactly as the layout pass did, or values would run into the next directory.
    std::size_t values = offsets[d] + 2 + dirs[d].size() * 12 + 4;
    for (auto& e : dirs[d]) {
      if (e.patch_to_ifd >= 0) put32(e.value, 0, static_cast<std::uint32_t>(offsets[e.patch_to_ifd]));
      if (e.patch_to_blob) put32(e.value, 0, static_cast<std::uint32_t>(blob_at));
      put16(out, entry, e.tag);
      put16(out, entry + 2, e.type);
      put32(out, entry + 4, e.count);
      // Short values start at the first byte of the slot: SHORT 6 is stored as 06 00 00 00.
      if (e.value.size() <= 4) {
        out.replace(entry + 8, e.value.size(), e.value);
      } else {
        put32(out, entry + 8, static_cast<std::uint32_t>(values));
        out.replace(values, e.value.size(), e.value);
        values += e.value.size() + (e.value.size() % 2);
      }
      entry += 12;
    }
    // Only IFD0 links onward, to the thumbnail directory; the others end with 0 and are reached
    // through pointer entries, if at all.
    const std::uint32_t next = d == kPrimary && has_thumbnail_dir ? static_cast<std::uint32_t>(offsets[kThumbnail]) : 0;
    put32(out, entry, next);
  }
  out.replace(blob_at, exif.thumbnail.size(), exif.thumbnail);
  return out;
}

}  // namespace quorvel::pipeline
