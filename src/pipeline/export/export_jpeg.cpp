#include "pipeline/export/export_jpeg.h"

#include <set>
#include <vector>

#include "core/file_kinds.h"
#include "core/file_ops.h"
#include "core/paths.h"
#include "pipeline/colour/color_profiles.h"
#include "pipeline/container/containers.h"
#include "pipeline/container/exif_tags.h"
#include "pipeline/export/encoders.h"
#include "pipeline/codecs/jpeg_codec.h"
#include "pipeline/container/jpeg_segment_files.h"
#include "pipeline/raw/raw.h"

namespace quorvel::pipeline {

namespace {

struct ExifBytes {
  std::string& data;
  bool little;
  static constexpr std::size_t kTiff = 6;

  std::uint32_t u16(std::size_t at) const {
    const auto a = static_cast<std::uint8_t>(data[kTiff + at]), b = static_cast<std::uint8_t>(data[kTiff + at + 1]);
    return little ? (a | (b << 8)) : ((a << 8) | b);
  }
  std::uint32_t u32(std::size_t at) const {
    const std::uint32_t a = u16(at), b = u16(at + 2);
    return little ? (a | (b << 16)) : ((a << 16) | b);
  }
  void put16(std::size_t at, std::uint32_t v) {
    data[kTiff + at] = static_cast<char>(little ? v & 0xFF : v >> 8);
    data[kTiff + at + 1] = static_cast<char>(little ? v >> 8 : v & 0xFF);
  }
  void put32(std::size_t at, std::uint32_t v) {
    put16(at + (little ? 0 : 2), v & 0xFFFF);
    put16(at + (little ? 2 : 0), v >> 16);
  }
  // Whether the TIFF-relative range [at, at + n) lies within the payload.
  bool fits(std::uint64_t at, std::uint64_t n) const { return kTiff + at + n <= data.size(); }
};

Status set_value(ExifBytes& exif, std::uint64_t entry, std::uint32_t type, std::uint32_t count, std::uint64_t value) {
  if (count != 1) return fail("Exifの画像情報の要素数が不正です。");
  if (type == kShort) {
    if (value > 65535) return fail("out of range integral type conversion attempted");
    if (!exif.fits(entry + 8, 2)) return fail("Exifを更新できません。");
    exif.put16(entry + 8, static_cast<std::uint32_t>(value));
    return {};
  }
  if (type == kLong) {
    if (!exif.fits(entry + 8, 4)) return fail("Exifを更新できません。");
    exif.put32(entry + 8, static_cast<std::uint32_t>(value));
    return {};
  }
  return fail("Exifの画像情報の型が不正です。");
}

void insert_at(std::vector<JpegSegment>& list, std::size_t index, std::vector<JpegSegment> items) {
  index = std::min(index, list.size());
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(index), std::make_move_iterator(items.begin()),
              std::make_move_iterator(items.end()));
}

}  // namespace

Result<std::string> rewrite_exif_for_image(std::string_view payload, std::uint32_t width, std::uint32_t height,
                                           NewColours colours) {
  const bool srgb = colours == NewColours::srgb;
  std::string copy(payload);
  if (copy.size() < 8 || !((copy[6] == 'I' && copy[7] == 'I') || (copy[6] == 'M' && copy[7] == 'M')))
    return fail("Exifのバイト順が不正です。");
  ExifBytes exif{copy, copy[6] == 'I'};
  if (copy.size() < 10 || exif.u16(2) != 42) return fail("ExifのTIFFヘッダーが不正です。");
  if (copy.size() < 14) return fail("ExifのIFDが不正です。");
  const std::uint64_t length = copy.size();
  struct Pending {
    std::uint64_t offset;
    bool ifd0;
  };
  std::vector<Pending> stack{{exif.u32(4), true}};
  std::set<std::uint64_t> visited;
  while (!stack.empty()) {
    const Pending ifd = stack.back();
    stack.pop_back();
    if (!visited.insert(ifd.offset).second) return fail("ExifのIFDが循環しています。");
    const std::uint64_t o = ifd.offset;
    if (o + 8 > length) return fail("ExifのIFDが不正です。");
    const std::uint32_t count = exif.u16(o);
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint64_t e = o + 2 + 12 * std::uint64_t(i);
      if (!exif.fits(e, 2)) return fail("Exifの項目が不正です。");
      const std::uint32_t tag = exif.u16(e);
      if (!exif.fits(e + 2, 2)) return fail("Exifの型が不正です。");
      const std::uint32_t type = exif.u16(e + 2);
      if (!exif.fits(e + 4, 4)) return fail("Exifの要素数が不正です。");
      const std::uint32_t n = exif.u32(e + 4);
      if (!exif.fits(e + 8, 4)) return fail("Exifの項目が途切れています。");
      switch (tag) {
        case exif_tag::kImageWidth:
        case exif_tag::kPixelXDimension: QV_CHECK(set_value(exif, e, type, n, width)); break;
        case exif_tag::kImageLength:
        case exif_tag::kPixelYDimension: QV_CHECK(set_value(exif, e, type, n, height)); break;
        case exif_tag::kOrientation: QV_CHECK(set_value(exif, e, type, n, 1)); break;
        case exif_tag::kColorSpace:
          if (srgb) QV_CHECK(set_value(exif, e, type, n, 1));
          break;
        case exif_tag::kExifIfdPointer:
        case exif_tag::kInteropPointer:
          if (type == kLong && n == 1)
            if (const std::uint32_t target = exif.u32(e + 8); target != 0) stack.push_back({target, false});
          break;
        case exif_tag::kInteropIndex:
          if (srgb && !ifd.ifd0 && type == kAscii && n == 4 && std::string_view(copy).substr(ExifBytes::kTiff + e + 8, 4) ==
                                                      std::string_view("R03\0", 4))
            copy.replace(ExifBytes::kTiff + e + 8, 4, std::string_view("R98\0", 4));
          break;
        default: break;
      }
    }
  }
  return copy;
}

int export_jpeg_quality(std::uint8_t quality) { return effective_jpeg_quality(quality); }

JpegEncodeOptions export_jpeg_options(std::uint8_t quality) {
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
  auto& segments = output.segments();

  if (paths::is_jpeg_path(source.path())) {
    const JpegFile carried_from = QV_TRY(JpegFile::parse_headers(source.bytes()));
    for (const auto& s : carried_from.segments()) {
      if (is_exif_segment(s) && !metadata.strip_exif) {
        JpegSegment carried = s;
        carried.fill = 0;
        carried.contents = QV_TRY(rewrite_exif_for_export(s.contents, width, height));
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
    std::erase_if(segments, is_icc_segment);
    insert_at(segments, 3, QV_TRY(icc_profile_segments(profile)));
  }

  auto name = paths::file_name(target);
  if (!name || name->empty() || *name == "." || *name == "..") return fail("JPEGの保存先が不正です。");
  const std::string bytes = QV_TRY(output.serialize());
  return fs::atomic_write(target, bytes);
}

}  // namespace quorvel::pipeline
