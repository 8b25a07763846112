#include "pipeline/export/overwrite.h"

#include <vector>

#include "core/file_kinds.h"
#include "core/file_ops.h"
#include "container/containers.h"
#include "pipeline/previews/display.h"
#include "pipeline/render/edits.h"
#include "pipeline/export/encoders.h"
#include "pipeline/export/export_jpeg.h"
#include "pipeline/image/limits.h"
#include "pipeline/raw/raw.h"
#include "pipeline/colour/srgb_conversion.h"
#include "pipeline/export/upright_source.h"
#include "records/sidecar_store.h"

namespace quorvel::pipeline {

namespace {

constexpr const char* kRecordNotUpdated = "画像は上書きしましたが、編集記録を更新できません: ";

// Applied again, edits that live in the pixels now would turn, cut and
// develop the picture a second time. Marks stay; a record left with nothing
// in it goes, as the front end's own saves do.
Status forget_baked_edits(const std::string& image_path) {
  auto stored = records::load_sidecar_file(image_path);
  if (!stored) return fail(kRecordNotUpdated + stored.error());
  if (!*stored) return {};
  records::Sidecar record = **stored;
  record.transform = records::Transform{};
  record.develop = records::Develop{};
  if (record == **stored) return {};
  auto written = record == records::Sidecar{} ? records::remove_sidecar_files(image_path)
                                             : records::save_sidecar_file(image_path, record);
  if (!written) return fail(kRecordNotUpdated + written.error());
  return {};
}

}  // namespace

Result<std::string> copy_jpeg_metadata(std::string_view source, std::string_view target, std::uint32_t width,
                                       std::uint32_t height, const MetadataCopyFlags& flags) {
  const JpegFile from = QV_TRY(JpegFile::parse_headers(source));
  std::vector<JpegSegment> exif, xmp, icc, iptc;
  for (const auto& s : from.segments()) {
    JpegSegment copy = s;
    copy.fill = 0;
    if (is_exif_segment(s) && !flags.skip_exif) {
      // The pixels keep their numbers and their profile: only the picture's
      // size and its standing change.
      copy.contents = QV_TRY(rewrite_exif_for_image(copy.contents, width, height, NewColours::as_before));
      exif.push_back(std::move(copy));
    } else if (is_xmp_segment(s) && !flags.skip_xmp_iptc) {
      xmp.push_back(std::move(copy));
    } else if (s.marker == 0xE2 && !flags.skip_icc) {
      icc.push_back(std::move(copy));
    } else if (is_iptc_segment(s) && !flags.skip_xmp_iptc) {
      iptc.push_back(std::move(copy));
    }
  }
  if (exif.empty() && xmp.empty() && icc.empty() && iptc.empty()) return std::string(target);
  JpegFile to = QV_TRY(JpegFile::parse(target));
  auto& segments = to.segments();
  std::erase_if(segments, [](const JpegSegment& s) {
    return is_exif_segment(s) || is_xmp_segment(s) || s.marker == 0xE2 || s.marker == 0xED;
  });
  std::vector<JpegSegment> front;
  for (auto* list : {&exif, &xmp, &icc, &iptc})
    for (auto& s : *list) front.push_back(std::move(s));
  segments.insert(segments.begin(), std::make_move_iterator(front.begin()), std::make_move_iterator(front.end()));
  return to.serialize();
}

Status overwrite_image_file(const std::string& image_path, const records::Sidecar& sidecar) {
  if (paths::is_raw_path(image_path))
    return fail("RAW ファイルへの上書きはサポートされていません。書き出し機能をご使用ください。");
  ExportFormat kind;
  ImageFormat format;
  if (paths::is_jpeg_path(image_path)) kind = ExportFormat::jpeg, format = ImageFormat::jpeg;
  else if (paths::is_png_path(image_path)) kind = ExportFormat::png, format = ImageFormat::png;
  else if (paths::is_webp_path(image_path)) kind = ExportFormat::webp, format = ImageFormat::webp;
  else return fail("未対応フォーマット: " + paths::lower_extension(image_path));

  const std::string decodable = QV_TRY(decode_locked(image_path, shell::CacheConfig{2048, 30}, nullptr, true));
  std::string encoded;
  {
    const std::string original = QV_TRY(read_image_file(decodable));
    UprightPicture picture = QV_TRY(decode_upright_picture(original, format));
    // PNG and WebP files are written without the profile they had, so their
    // pixels go into sRGB; a JPEG keeps its profile and its numbers.
    if (kind != ExportFormat::jpeg && picture.profile) QV_CHECK(bring_into_srgb(picture.image, *picture.profile));
    Raster edited = QV_TRY(apply_edits(std::move(picture.image), records::normalize_sidecar(sidecar)));
    encoded = QV_TRY(encode_image(edited, kind, 100));
    // The pixels are upright now, whatever the file's Orientation said, and
    // of the edited picture's size.
    if (kind == ExportFormat::jpeg)
      encoded = QV_TRY(copy_jpeg_metadata(original, encoded, edited.width(), edited.height(),
                                          MetadataCopyFlags{.skip_exif = false, .skip_xmp_iptc = true,
                                                            .skip_icc = false}));
  }
  fs::AtomicWriteOptions replace;
  replace.keep_attributes = true;
  replace.follow_links = true;
  QV_CHECK(fs::atomic_write(image_path, encoded, replace));
  return forget_baked_edits(image_path);
}

}  // namespace quorvel::pipeline
