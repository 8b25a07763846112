#include "pipeline/overwrite.h"

#include <cmath>

#include "core/file_ops.h"
#include "core/paths.h"
#include "pipeline/containers.h"
#include "pipeline/decode.h"
#include "pipeline/display.h"
#include "pipeline/edits.h"
#include "pipeline/encoders.h"
#include "pipeline/jpeg_segment_files.h"
#include "pipeline/limits.h"
#include "pipeline/raw.h"

namespace quorvel::pipeline {

namespace {

// Orientation 1 in the first IFD0 entry that holds a single SHORT Orientation;
// anything unexpected leaves the segment as it is.
std::string reset_orientation(const std::string& contents) {
  std::string c = contents;
  if (c.size() <= 13 || std::string_view(c).substr(0, 6) != std::string_view("Exif\0\0", 6)) return contents;
  const bool little = c[6] == 'I' && c[7] == 'I';
  if (!little && !(c[6] == 'M' && c[7] == 'M')) return contents;
  auto u16 = [&](std::size_t at) -> std::uint32_t {
    const auto a = static_cast<std::uint8_t>(c[at]), b = static_cast<std::uint8_t>(c[at + 1]);
    return little ? (a | (b << 8)) : ((a << 8) | b);
  };
  auto u32 = [&](std::size_t at) -> std::uint32_t {
    return little ? (u16(at) | (u16(at + 2) << 16)) : ((u16(at) << 16) | u16(at + 2));
  };
  if (u16(8) != 42) return contents;
  const std::uint64_t ifd = 6 + std::uint64_t(u32(10));
  if (ifd + 2 > c.size()) return contents;
  const std::uint32_t count = u16(ifd);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t e = ifd + 2 + 12 * std::uint64_t(i);
    if (e + 12 > c.size()) break;
    if (u16(e) == 274 && u16(e + 2) == 3 && u32(e + 4) == 1) {
      c[e + 8] = static_cast<char>(little ? 1 : 0);
      c[e + 9] = static_cast<char>(little ? 0 : 1);
      return c;
    }
  }
  return contents;
}

}  // namespace

std::string overwrite_temp_path(const std::string& image_path, const std::string& lower_extension) {
  const std::string stem(paths::file_stem(image_path).value_or(""));
  const std::string name = stem + ".__obout." + lower_extension;
  auto parent = paths::parent(image_path);
  return parent ? paths::join(*parent, name) : name;
}

Failure discard_temp_output(const std::string& temporary, Failure error) {
  (void)fs::remove_file(temporary);
  return error;
}

Status copy_jpeg_metadata(const std::string& source, const std::string& target, const MetadataCopyFlags& flags) {
  auto is_jpeg = [](const std::string& p) {
    const std::string ext = paths::lower_extension(p);
    return ext == "jpg" || ext == "jpeg";
  };
  if (!is_jpeg(source) || !is_jpeg(target)) return {};
  const JpegFile from = QV_TRY(read_jpeg_segment_headers(source));
  std::vector<JpegSegment> exif, xmp, icc, iptc;
  for (const auto& s : from.segments()) {
    JpegSegment copy = s;
    copy.fill = 0;
    if (is_exif_segment(s) && !flags.skip_exif) {
      if (flags.reset_orientation) copy.contents = reset_orientation(copy.contents);
      exif.push_back(std::move(copy));
    } else if (is_xmp_segment(s) && !flags.skip_xmp_iptc) {
      xmp.push_back(std::move(copy));
    } else if (s.marker == 0xE2 && !flags.skip_icc) {
      icc.push_back(std::move(copy));
    } else if (is_iptc_segment(s) && !flags.skip_xmp_iptc) {
      iptc.push_back(std::move(copy));
    }
  }
  if (exif.empty() && xmp.empty() && icc.empty() && iptc.empty()) return {};
  JpegFile to = QV_TRY(read_jpeg_segments(target));
  auto& segments = to.segments();
  std::erase_if(segments, [](const JpegSegment& s) {
    return is_exif_segment(s) || is_xmp_segment(s) || s.marker == 0xE2 || s.marker == 0xED;
  });
  std::vector<JpegSegment> front;
  for (auto* list : {&exif, &xmp, &icc, &iptc})
    for (auto& s : *list) front.push_back(std::move(s));
  segments.insert(segments.begin(), std::make_move_iterator(front.begin()), std::make_move_iterator(front.end()));
  return write_jpeg_segments(to, target);
}

Status overwrite_image_file(const std::string& image_path, const records::Sidecar& sidecar) {
  const std::string ext = lower_extension_of(image_path);
  if (is_raw_extension(ext))
    return fail("RAW ファイルへの上書きはサポートされていません。書き出し機能をご使用ください。");
  ExportFormat kind;
  if (ext == "jpg" || ext == "jpeg") kind = ExportFormat::jpeg;
  else if (ext == "png") kind = ExportFormat::png;
  else if (ext == "webp") kind = ExportFormat::webp;
  else return fail("未対応フォーマット: " + ext);
  const std::string temporary = overwrite_temp_path(image_path, ext);

  const std::string decodable = QV_TRY(decode_locked(image_path, shell::CacheConfig{2048, 30}, nullptr, true));
  Raster edited;
  {
    const std::string bytes = QV_TRY(read_image_file(decodable));
    const std::string decodable_ext = lower_extension_of(decodable);
    ImageFormat format = decodable_ext == "png" ? ImageFormat::png
                         : decodable_ext == "webp" ? ImageFormat::webp
                                                   : ImageFormat::jpeg;
    Raster decoded = QV_TRY(decode_image(bytes, format));
    edited = QV_TRY(apply_edits(std::move(decoded), records::normalize_sidecar(sidecar)));
  }
  QV_CHECK(encode_to_file(edited, temporary, kind, 100));

  if (kind == ExportFormat::jpeg) {
    const auto& t = sidecar.transform;
    const bool turned = ((t.orientation_rotation % 360) + 360) % 360 != 0 || std::fabs(t.rotation) >= 0.01f;
    (void)copy_jpeg_metadata(image_path, temporary,
                             MetadataCopyFlags{.skip_exif = false, .skip_xmp_iptc = true, .skip_icc = false,
                                               .reset_orientation = turned});
  }
  if (auto renamed = fs::rename(temporary, image_path); !renamed)
    return discard_temp_output(temporary, std::move(renamed).failure());
  return {};
}

}  // namespace quorvel::pipeline
