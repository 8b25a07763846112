/*
 * Finishes an exported JPEG: the encoded picture is parsed into segments, the source's metadata
 * and an sRGB profile are inserted, and the result is serialized and written atomically.
 * write_export_jpeg encodes and then hands over to finish_export_jpeg, which callers with an
 * already encoded picture can use directly. Carried EXIF passes through rewrite_exif_for_image,
 * which walks the directories and overwrites values in a copy without moving anything. A failure
 * at any step ends the export before the target is written.
 */
#include "pipeline/export/export_jpeg.h"

#include <algorithm>
#include <set>
#include <vector>

#include "core/file_kinds.h"
#include "core/file_ops.h"
#include "core/paths.h"
#include "pipeline/colour/color_profiles.h"
#include "container/containers.h"
#include "container/exif_tags.h"
#include "container/jpeg_walk.h"
#include "container/tiff_walk.h"
#include "pipeline/export/encoders.h"
#include "pipeline/codecs/jpeg_codec.h"
#include "pipeline/raw/raw.h"

namespace quorvel::pipeline {

namespace {

// The signature before the TIFF data of an EXIF segment.
constexpr std::size_t kExifHeader = kExifSignature.size();

// The rewrite patches values in place, in the block's own byte order.
void patch(std::string& payload, std::uint64_t at, std::uint32_t value, unsigned bytes, bool big_endian) {
  // The range at..at + bytes must lie inside the payload, as nothing is checked here. For 300
  // (0x012C) in two bytes, big-endian gives 01 2C and little-endian 2C 01.
  for (unsigned i = 0; i < bytes; ++i) {
    const unsigned shift = 8 * (big_endian ? bytes - 1 - i : i);
    payload[at + i] = static_cast<char>((value >> shift) & 0xFF);
  }
}

// Overwrites the single number held in an entry, keeping the entry's type. A type other than SHORT
// or LONG is an error, because changing it could change the length.
Status set_value(std::string& payload, const TiffWalk& walk, const TiffEntry& entry, std::uint64_t value) {
  if (entry.count != 1) return fail("Exifの画像情報の要素数が不正です。");
  // Entry offsets count from the TIFF header, so the signature's length is added; the 8 skips tag,
  // type and count. An entry at 10 has its value at 6 + 10 + 8 = 24.
  const std::uint64_t at = kExifHeader + entry.offset + 8;
  if (entry.type == kShort) {
    // A width of 70000 cannot be stored in a SHORT, and the export fails rather than record a
    // wrong size.
    if (value > 65535) return fail("out of range integral type conversion attempted");
    patch(payload, at, static_cast<std::uint32_t>(value), 2, walk.big_endian());
    return {};
  }
  if (entry.type == kLong) {
    patch(payload, at, static_cast<std::uint32_t>(value), 4, walk.big_endian());
    return {};
  }
  return fail("Exifの画像情報の型が不正です。");
}

// Which part of an entry lies past the end of the block.
Failure cut_entry(std::uint64_t left) {
  // `left` is how many of the entry's twelve bytes are still in the block. The tag ends at 2, the
  // type at 4 and the count at 8, so 5 bytes left means the count is cut.
  if (left < 2) return fail("Exifの項目が不正です。");
  if (left < 4) return fail("Exifの型が不正です。");
  if (left < 8) return fail("Exifの要素数が不正です。");
  return fail("Exifの項目が途切れています。");
}

// Moves the items in as one run, keeping their order. An index past the end appends.
void insert_at(std::vector<JpegSegment>& list, std::size_t index, std::vector<JpegSegment> items) {
  index = std::min(index, list.size());
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(index), std::make_move_iterator(items.begin()),
              std::make_move_iterator(items.end()));
}

}  // namespace

// Works on a copy and returns it only when the whole walk succeeds, so a malformed block never
// yields a half-patched result.
Result<std::string> rewrite_exif_for_image(std::string_view payload, std::uint32_t width, std::uint32_t height,
                                           NewColours colours) {
  const bool srgb = colours == NewColours::srgb;
  std::string copy(payload);
  if (copy.size() < 8 || !((copy[6] == 'I' && copy[7] == 'I') || (copy[6] == 'M' && copy[7] == 'M')))
    return fail("Exifのバイト順が不正です。");
  // The walk reads the copy's TIFF data; the rewrite patches the same bytes,
  // which never move (every value keeps its length).
  MemoryTiff tiff(std::string_view(copy).substr(kExifHeader));
  const TiffWalk walk(tiff, copy[6] == 'M');
  // The size checks go in step with the reads: the 42 occupies payload bytes 8 and 9, the first
  // directory's offset bytes 10 to 13.
  if (copy.size() < 10 || walk.u16(2) != 42) return fail("ExifのTIFFヘッダーが不正です。");
  if (copy.size() < 14) return fail("ExifのIFDが不正です。");
  struct Pending {
    std::uint64_t offset;
    bool ifd0;
  };
  // Directories still to visit. Just the EXIF and interoperability pointers add to it; the link to
  // a next directory is not followed, so a thumbnail directory reached that way keeps its values.
  std::vector<Pending> stack{{walk.u32(4), true}};
  std::set<std::uint64_t> visited;
  while (!stack.empty()) {
    const Pending ifd = stack.back();
    stack.pop_back();
    // Visiting each offset once guarantees that the walk ends. Two pointers to the same directory
    // also count as a loop.
    if (!visited.insert(ifd.offset).second) return fail("ExifのIFDが循環しています。");
    const auto count = walk.entry_count(ifd.offset);
    if (!count) return fail("ExifのIFDが不正です。");
    for (std::uint32_t i = 0; i < *count; ++i) {
      const auto entry = walk.entry(ifd.offset, i);
      // A directory is a two-byte count and twelve-byte entries. For one at 8, entry 3 starts at
      // 46, so a block of 51 bytes leaves 5. The minimum stops the unsigned subtraction from
      // wrapping.
      if (!entry) return cut_entry(walk.size() - std::min(walk.size(), ifd.offset + 2 + 12 * std::uint64_t(i)));
      switch (entry->tag) {
        case exif_tag::kImageWidth:
        case exif_tag::kPixelXDimension: QV_CHECK(set_value(copy, walk, *entry, width)); break;
        case exif_tag::kImageLength:
        case exif_tag::kPixelYDimension: QV_CHECK(set_value(copy, walk, *entry, height)); break;
        case exif_tag::kOrientation: QV_CHECK(set_value(copy, walk, *entry, 1)); break;
        case exif_tag::kColorSpace:
          if (srgb) QV_CHECK(set_value(copy, walk, *entry, 1));
          break;
        case exif_tag::kExifIfdPointer:
        case exif_tag::kInteropPointer:
          // A pointer of another type or count, or one of zero, is passed over without failing the
          // rewrite.
          if (entry->type == kLong && entry->count == 1)
            if (const std::uint32_t target = walk.value_field(*entry); target != 0) stack.push_back({target, false});
          break;
        case exif_tag::kInteropIndex:
          // "R03" marks Adobe RGB and "R98" sRGB. Three letters and the NUL fill the value field
          // exactly, so the text is replaced in place; the explicit lengths keep the NUL in the
          // views.
          if (srgb && !ifd.ifd0 && entry->type == kAscii && entry->count == 4 &&
              walk.bytes(entry->offset + 8, 4) == std::string_view("R03\0", 4))
            copy.replace(kExifHeader + entry->offset + 8, 4, std::string_view("R98\0", 4));
          break;
        default: break;
      }
    }
  }
  return copy;
}

int export_jpeg_quality(std::uint8_t quality) { return effective_jpeg_quality(quality); }

JpegEncodeOptions export_jpeg_options(std::uint8_t quality) {
  // Tests the effective quality, so 200, which is clamped to 100, also gets full chroma, while 99
  // does not.
  return JpegEncodeOptions{.force_baseline = false, .full_chroma = export_jpeg_quality(quality) == 100};
}

Status write_export_jpeg(const Raster& image, const std::string& target, std::uint8_t quality,
                         const ExportSource& source, const MetadataOptions& metadata) {
  const Raster rgb = QV_TRY(to_rgb8(image));
  const std::string encoded = QV_TRY(encode_jpeg(rgb, export_jpeg_quality(quality), export_jpeg_options(quality)));
  return finish_export_jpeg(encoded, rgb.width(), rgb.height(), target, source, metadata);
}

Status finish_export_jpeg(const std::string& encoded, std::uint32_t width, std::uint32_t height,
                          const std::string& target, const ExportSource& source, const MetadataOptions& metadata) {
  JpegFile output = QV_TRY(JpegFile::parse(encoded));
  // A reference into `output`: the edits below take effect when it is serialized.
  auto& segments = output.segments();

  // Decided by the source's name, not its content. Any other source contributes no metadata, and a
  // source named as JPEG that cannot be parsed fails the export.
  if (paths::is_jpeg_path(source.path())) {
    const JpegFile carried_from = QV_TRY(JpegFile::parse_headers(source.bytes()));
    for (const auto& s : carried_from.segments()) {
      if (is_exif_segment(s) && !metadata.strip_exif) {
        JpegSegment carried = s;
        carried.fill = 0;
        carried.contents = QV_TRY(rewrite_exif_for_export(s.contents, width, height));
        // Each carried segment goes to the front, so they end up in reverse of their source order:
        // EXIF followed by XMP becomes XMP followed by EXIF.
        insert_at(segments, 0, {std::move(carried)});
      } else if ((is_xmp_segment(s) || is_iptc_segment(s)) && !metadata.strip_xmp_iptc) {
        JpegSegment carried = s;
        carried.fill = 0;
        insert_at(segments, 0, {std::move(carried)});
      }
    }
  }

  if (!metadata.removes_profile()) {
    const std::string profile = source.kind() == SourceKind::nikon_raw ? QV_TRY(nikon_srgb_profile()) : QV_TRY(srgb_profile());
    // Profile segments already in the encoded picture go first, so that the file ends up with a
    // single profile.
    std::erase_if(segments, is_icc_segment);
    // Leaves up to three segments ahead of the profile; with fewer present, insert_at puts it at
    // the end.
    insert_at(segments, 3, QV_TRY(icc_profile_segments(profile)));
  }

  auto name = paths::file_name(target);
  // A target without a usable file name is refused before anything is serialized or written.
  if (!name || name->empty() || *name == "." || *name == "..") return fail("JPEGの保存先が不正です。");
  const std::string bytes = QV_TRY(output.serialize());
  return fs::atomic_write(target, bytes);
}

}  // namespace quorvel::pipeline
