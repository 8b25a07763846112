/*
 * Exports one image file: it picks the target's name, loads the pixels, applies the edits and the
 * resize, and encodes the result. The kind of source and the output format together choose the
 * loader. The loader hands back the pixels with the edits still due on them and, for some JPEG
 * exports, a profile to convert from. Conversion to 16 bits and to sRGB comes before the edits,
 * and reduction to 8 bits after them. The first step that fails ends the export with its error.
 */
#include "pipeline/export_pipeline.h"

#include <lcms2.h>

#include <memory>
#include <vector>

#include "core/file_ops.h"
#include "core/json.h"
#include "core/os_error.h"
#include "core/paths.h"
#include "pipeline/cache_files.h"
#include "pipeline/color_profiles.h"
#include "pipeline/containers.h"
#include "pipeline/decode.h"
#include "pipeline/display.h"
#include "pipeline/exif.h"
#include "pipeline/export_source.h"
#include "pipeline/format.h"
#include "pipeline/limits.h"
#include "pipeline/nikon_renderer.h"
#include "pipeline/orientation.h"
#include "pipeline/raw.h"

namespace quorvel::pipeline {

namespace {

enum class SourceKind { nikon_raw, other_raw, heif, other };

// The first match wins, so a path that both RAW tests accept is handled as Nikon. Whatever matches
// nothing, a name without an extension included, is `other`.
SourceKind source_kind(const std::string& path) {
  if (is_nikon_raw(path)) return SourceKind::nikon_raw;
  if (is_generic_raw(path)) return SourceKind::other_raw;
  const std::string ext = lower_extension_of(path);
  if (ext == "heic" || ext == "heif") return SourceKind::heif;
  return SourceKind::other;
}

// A render already carries the Nikon develop look: only the geometry and the
// resize remain to apply.
records::Sidecar with_neutral_develop(records::Sidecar record) {
  // `record` is a copy, so the caller's sidecar keeps its develop values.
  auto& d = record.develop;
  d.exposure = d.contrast = d.highlights = d.shadows = d.saturation = d.highlight_protection = 0;
  d.tone_profile = "standard";
  d.nikon.reset();
  return record;
}

// 16-bit RGB without a copy when the image already is.
Result<Raster> into_rgb16(Raster image) {
  if (image.channels() == Channels::rgb && image.sample() == Sample::u16) return image;
  return to_rgb16(image);
}

// The format comes from the bytes and not from the extension, so a misnamed file is still decoded
// as what it is.
Result<Raster> decode_file(const std::string& path) {
  const std::string bytes = QV_TRY(read_image_file(path));
  const ImageFormat format = QV_TRY(require_format(bytes));
  return decode_image(bytes, format);
}

// Pixels with what is still to be done to them. `sidecar` holds only the edits not yet in the
// pixels, and a set `profile` means the pixels are still in that profile's colours; only JPEG
// exports set it.
struct Working {
  Raster image;
  records::Sidecar sidecar;
  std::optional<std::string> profile;
};

// A record without Nikon settings is rendered with default ones. The render takes in the develop,
// so the record passed on must be neutral, or apply_edits would develop the picture twice.
Result<Working> nikon_render(const std::string& path, const records::Sidecar& copy, bool sixteen_bit) {
  const records::NikonDevelop settings = copy.develop.nikon.value_or(records::NikonDevelop{});
  const std::string png = QV_TRY(render_nikon_cached(path, settings, false, sixteen_bit));
  return Working{QV_TRY(decode_file(png)), with_neutral_develop(copy), std::nullopt};
}

// The loader's full-quality source: NEF/NRW as an 8-bit full-size render,
// the LibRaw development, or the display decoder's file.
Result<Working> processing_source(const std::string& path, const records::Sidecar& sidecar) {
  // The edits to apply afterwards are the loader's `record`, not the `sidecar` passed in.
  ProcessingSource source = QV_TRY(load_for_processing(path, sidecar));
  return Working{QV_TRY(decode_file(source.path)), std::move(source.record), std::nullopt};
}

// Picks the loader by source and format. A Nikon file going to JPEG or 16-bit TIFF gets the 16-bit
// render, while the same file going to PNG, WebP or 8-bit TIFF takes processing_source, which is
// given the request's own sidecar and not the normalised copy.
Result<Working> working_image(const ExportRequest& r, SourceKind kind, const records::Sidecar& copy) {
  const ExportFormat f = r.format;
  const bool jpeg = f == ExportFormat::jpeg;
  const bool tiff = f == ExportFormat::tiff8 || f == ExportFormat::tiff16;
  switch (kind) {
    case SourceKind::nikon_raw:
      if (jpeg || f == ExportFormat::tiff16) return nikon_render(r.image_path, copy, true);
      return processing_source(r.image_path, r.sidecar);
    case SourceKind::other_raw: {
      const std::string png = QV_TRY(develop_generic_raw(r.image_path));
      return Working{QV_TRY(decode_file(png)), copy, std::nullopt};
    }
    case SourceKind::heif:
      if (jpeg) {
        auto profile = QV_TRY(source_icc_profile(r.image_path));
        return Working{QV_TRY(decode_heif_rgb16(r.image_path)), copy, std::move(profile)};
      }
      if (tiff) return Working{QV_TRY(load_export_source(r.image_path)), copy, std::nullopt};
      return processing_source(r.image_path, r.sidecar);
    case SourceKind::other:
      if (jpeg) {
        // A profile that cannot be read ends the export here, before any pixels are decoded.
        auto profile = QV_TRY(source_icc_profile(r.image_path));
        Raster decoded = QV_TRY(load_export_source(r.image_path));
        const std::uint32_t orientation = QV_TRY(read_exif_orientation(r.image_path));
        // The turn comes before apply_edits, so that crop and rotation act on the upright picture.
        Raster upright = QV_TRY(apply_orientation(std::move(decoded), orientation));
        return Working{std::move(upright), copy, std::move(profile)};
      }
      if (tiff) return Working{QV_TRY(load_export_source(r.image_path)), copy, std::nullopt};
      return processing_source(r.image_path, r.sidecar);
  }
  // Each case above returns, so only a value outside the enumeration arrives here.
  return fail("unknown source kind");
}

// Reads the finished export back, sets the profile in its container without encoding the pixels
// again, and replaces the file. It can therefore run only after the encoder has written `target`,
// whose extension selects the container.
Status embed_nikon_profile(const std::string& target) {
  const std::string profile = QV_TRY(nikon_srgb_profile());
  const std::string bytes = QV_TRY(fs::read_file(target));
  const std::string ext = paths::lower_extension(target);
  std::string updated;
  if (ext == "webp") {
    WebpFile file = QV_TRY(WebpFile::parse(bytes));
    QV_CHECK(file.set_icc_profile(profile));
    updated = file.serialize();
  } else if (ext == "png") {
    PngFile file = QV_TRY(PngFile::parse(bytes));
    QV_CHECK(file.set_icc_profile(profile));
    updated = file.serialize();
  } else if (ext == "jpg") {
    JpegFile file = QV_TRY(JpegFile::parse(bytes));
    QV_CHECK(file.set_icc_profile(profile));
    updated = QV_TRY(file.serialize());
  } else {
    return fail("ICC追加に対応しない出力形式です");
  }
  // The new bytes go to a second file that is renamed over the target, so a write that fails
  // halfway leaves the encoded export whole.
  const std::string temporary = with_extension(target, "nikon-icc.tmp");
  auto written = [&]() -> Status {
    QV_CHECK(write_whole_file(temporary, updated));
    return fs::rename(temporary, target);
  }();
  // The result of the removal is dropped so that the caller sees the write's or the rename's own
  // error.
  if (!written) (void)fs::remove_file(temporary);
  return written;
}

}  // namespace

std::string choose_export_target(const std::string& image_path, const std::string& output_dir, ExportFormat format,
                                 bool append_if_exists) {
  // This name is used when the path has no stem, an empty one, or one that is not valid UTF-8.
  std::string stem = "export";
  if (auto s = paths::file_stem(image_path); s && !s->empty() && is_valid_utf8(*s)) stem = std::string(*s);
  const std::string ext(export_extension(format));
  std::string target = paths::join(output_dir, stem + "." + ext);
  if (!append_if_exists) return target;
  // The plain name counts as the first, so numbering starts at 2: with a.png and a_2.png present,
  // the target is a_3.png.
  for (std::uint32_t n = 2; fs::exists(target); ++n) target = paths::join(output_dir, stem + "_" + std::to_string(n) + "." + ext);
  return target;
}

// Converts in place and needs three 16-bit channels per pixel, the layout the transform reads and
// writes; into_rgb16 has to run first.
Status convert_to_srgb(Raster& rgb16, std::string_view profile) {
  if (profile.empty()) return fail(std::string("ICCプロファイルが不正です: ") + kLcmsEmptyData);
  cmsHPROFILE source = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
  if (!source) return fail(std::string("ICCプロファイルが不正です: ") + kLcmsCannotCreate);
  std::unique_ptr<void, decltype(&cmsCloseProfile)> source_owner(source, cmsCloseProfile);
  // The rows hold RGB samples, so a grey or CMYK profile cannot describe them.
  if (cmsGetColorSpace(source) != cmsSigRgbData) return fail("RGB以外のICCプロファイルには対応していません。");
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  if (!srgb) return fail(std::string("sRGBへ色変換できません: ") + kLcmsCannotCreate);
  std::unique_ptr<void, decltype(&cmsCloseProfile)> srgb_owner(srgb, cmsCloseProfile);
  // Black point compensation maps the source's black onto sRGB's, which keeps deep shadows from
  // being clipped.
  cmsHTRANSFORM transform = cmsCreateTransform(source, TYPE_RGB_16, srgb, TYPE_RGB_16, INTENT_RELATIVE_COLORIMETRIC,
                                               cmsFLAGS_BLACKPOINTCOMPENSATION);
  if (!transform) return fail(std::string("sRGBへ色変換できません: ") + kLcmsCannotCreate);
  std::unique_ptr<void, decltype(&cmsDeleteTransform)> transform_owner(transform, cmsDeleteTransform);
  // One row of samples, reused for each row: a picture 4000 pixels wide needs 12000.
  std::vector<std::uint16_t> scratch(std::size_t(rgb16.width()) * 3);
  for (std::uint32_t y = 0; y < rgb16.height(); ++y) {
    auto* row = reinterpret_cast<std::uint16_t*>(rgb16.row(y));
    cmsDoTransform(transform, row, scratch.data(), rgb16.width());
    std::copy(scratch.begin(), scratch.end(), row);
  }
  return {};
}

// Missing information means upright: no Exif, no orientation field, a field of another type or one
// without a value all give 1. Exif that is there but cannot be parsed is an error.
Result<std::uint32_t> read_exif_orientation(const std::string& image_path) {
  const std::string bytes = QV_TRY(fs::read_file(image_path));
  const auto tiff = exif_from_container(bytes);
  if (!tiff) return 1u;
  auto exif = parse_exif(*tiff);
  if (!exif) return fail("画像のExifを読み込めません: " + exif.error());
  const ExifField* field = exif->find(ExifIfd::primary, kOrientationTag);
  if (!field || (field->type != kByte && field->type != kShort && field->type != kLong)) return 1u;
  const auto value = field->first_unsigned();
  if (!value) return 1u;
  // A stored 6 is returned as it is, while 0 or 9 fails, so callers only get 1 to 8.
  if (*value < 1 || *value > 8) return fail("画像の向き情報が不正です。");
  return *value;
}

Result<std::string> export_image_file(const ExportRequest& r) {
  const std::string target = choose_export_target(r.image_path, r.output_dir, r.format, r.append_if_exists);
  const records::Sidecar copy = records::normalize_sidecar(r.sidecar);
  const SourceKind kind = source_kind(r.image_path);
  Working working = QV_TRY(working_image(r, kind, copy));

  const bool jpeg = r.format == ExportFormat::jpeg;
  if (jpeg) {
    // This has to be checked before into_rgb16, after which the samples are 16-bit integers and
    // the float source can no longer be told.
    if (working.image.sample() == Sample::f32 &&
        (working.image.channels() == Channels::rgb || working.image.channels() == Channels::rgba))
      return fail("浮動小数点・HDR画像の高品質JPEG書き出しには対応していません。");
    working.image = QV_TRY(into_rgb16(std::move(working.image)));
    // Converting before the edits lets the develop work on sRGB values.
    if (working.profile) QV_CHECK(convert_to_srgb(working.image, *working.profile));
  } else if (r.format == ExportFormat::tiff16 || kind == SourceKind::other_raw) {
    // Other RAW files are edited in 16 bits whatever the output format, so the develop does not
    // work on values already rounded to 8 bits.
    working.image = QV_TRY(into_rgb16(std::move(working.image)));
  }

  Raster edited = QV_TRY(apply_edits(std::move(working.image), working.sidecar, r.resize));

  switch (r.format) {
    case ExportFormat::png:
    case ExportFormat::webp:
      // The edits are done, so the 16-bit picture can now drop to 8 bits for PNG and WebP.
      if (kind == SourceKind::other_raw) edited = QV_TRY(to_rgb8(edited));
      QV_CHECK(encode_to_file(edited, target, r.format, r.quality));
      if (kind == SourceKind::nikon_raw && !r.metadata.removes_profile()) QV_CHECK(embed_nikon_profile(target));
      break;
    case ExportFormat::tiff8:
    case ExportFormat::tiff16: {
      // Stays empty when the metadata choice removes profiles, and also for sources that are not
      // RAW.
      std::optional<std::string> profile;
      if (!r.metadata.removes_profile()) {
        if (kind == SourceKind::nikon_raw) profile = QV_TRY(nikon_srgb_profile());
        else if (kind == SourceKind::other_raw) profile = QV_TRY(srgb_profile());
      }
      QV_CHECK(write_tiff(edited, target, r.format == ExportFormat::tiff16, profile));
      break;
    }
    case ExportFormat::jpeg:
      QV_CHECK(write_export_jpeg(edited, target, r.quality, r.image_path, r.metadata));
      break;
  }
  return target;
}

}  // namespace quorvel::pipeline
