#include "pipeline/export/export_pipeline.h"

#include "core/file_kinds.h"
#include "core/file_ops.h"
#include "core/paths.h"
#include "pipeline/colour/color_profiles.h"
#include "container/containers.h"
#include "pipeline/codecs/decode.h"
#include "pipeline/previews/display.h"
#include "container/exif_orientation.h"
#include "pipeline/export/export_source.h"
#include "container/format.h"
#include "pipeline/image/layouts.h"
#include "pipeline/image/limits.h"
#include "pipeline/sdk/nikon_renderer.h"
#include "pipeline/render/orientation.h"
#include "pipeline/raw/raw.h"
#include "pipeline/colour/srgb_conversion.h"
#include "pipeline/export/streamed_export.h"
#include "pipeline/export/upright_source.h"

namespace quorvel::pipeline {

namespace {

// A render already carries the Nikon develop look: only the geometry and the
// resize remain to apply.
records::Sidecar with_neutral_develop(records::Sidecar record) {
  auto& d = record.develop;
  d.exposure = d.contrast = d.highlights = d.shadows = d.saturation = d.highlight_protection = 0;
  d.tone_profile = "standard";
  d.nikon.reset();
  return record;
}

constexpr const char* kNoOutputFolder = "書き出し先フォルダが指定されていません。";
constexpr const char* kRelativeOutputFolder = "書き出し先フォルダには絶対パスが必要です: ";
constexpr const char* kMissingOutputFolder = "書き出し先フォルダが存在しません: ";

// Checked before any work: an empty or relative folder would put the file
// below whatever folder the program was started from, and a missing one would
// only fail once the picture was made.
Status check_output_folder(const std::string& folder) {
  switch (fs::output_folder_fault(folder)) {
    case fs::OutputFolderFault::none: return {};
    case fs::OutputFolderFault::unnamed: return fail(kNoOutputFolder);
    case fs::OutputFolderFault::relative: return fail(kRelativeOutputFolder + folder);
    case fs::OutputFolderFault::missing: return fail(kMissingOutputFolder + folder);
  }
  return {};
}

// 16-bit RGB without a copy when the image already is.
Result<Raster> into_rgb16(Raster image) {
  if (image.channels() == Channels::rgb && image.sample() == Sample::u16) return image;
  return to_rgb16(image);
}

// RGB, or RGBA when the picture has alpha, with `sample` samples; the image
// itself when it already is.
Result<Raster> into_samples(Raster image, Sample sample) {
  const Channels channels = image.has_alpha() ? Channels::rgba : Channels::rgb;
  if (image.channels() == channels && image.sample() == sample) return image;
  return convert_layout(image, channels, sample);
}

Result<Raster> decode_file(const std::string& path) {
  const std::string bytes = QV_TRY(read_image_file(path));
  const ImageFormat format = QV_TRY(require_format(bytes));
  return decode_image(bytes, format);
}

struct Working {
  Raster image;
  records::Sidecar sidecar;
  std::optional<std::string> profile;
};

// Nikon renders stand upright already, as the viewer shows them.
Result<Working> nikon_render(const std::string& path, const records::Sidecar& copy, bool sixteen_bit) {
  const records::NikonDevelop settings = copy.develop.nikon.value_or(records::NikonDevelop{});
  const std::string png = QV_TRY(render_nikon_cached(path, settings, false, sixteen_bit));
  return Working{QV_TRY(decode_file(png)), with_neutral_develop(copy), std::nullopt};
}

// The loader's full-size 8-bit Nikon render with the record it returns.
Result<Working> nikon_processing_source(const std::string& path, const records::Sidecar& sidecar) {
  ProcessingSource source = QV_TRY(load_for_processing(path, sidecar));
  return Working{QV_TRY(decode_file(source.path)), std::move(source.record), std::nullopt};
}

// The high-quality JPEG road of a non-RAW source: 16 bits where the source
// has them, with the profile the conversion to sRGB starts from.
Result<Working> jpeg_road_source(const ExportSource& source, const records::Sidecar& copy) {
  auto profile = QV_TRY(source.icc_profile());
  if (source.kind() == SourceKind::heif)
    return Working{QV_TRY(decode_heif_rgb16(source.bytes())), copy, std::move(profile)};
  Raster decoded = QV_TRY(load_export_source(source));
  const std::uint32_t orientation = QV_TRY(source.orientation());
  Raster upright = QV_TRY(apply_orientation(std::move(decoded), orientation));
  return Working{std::move(upright), copy, std::move(profile)};
}

// Lossless outputs read the file itself, never the display's JPEG, and carry
// no profile: their pixels go out in sRGB.
Result<Raster> lossless_road_source(const ExportSource& source) {
  const ImageFormat format =
      source.kind() == SourceKind::heif ? ImageFormat::heif : QV_TRY(require_format(source.bytes()));
  return decode_upright_srgb(source.bytes(), format);
}

Result<Working> working_image(const ExportRequest& r, const ExportSource& source, const records::Sidecar& copy) {
  const ExportFormat f = r.format;
  switch (source.kind()) {
    case SourceKind::nikon_raw:
      if (f == ExportFormat::jpeg || f == ExportFormat::tiff16) return nikon_render(r.image_path, copy, true);
      return nikon_processing_source(r.image_path, r.sidecar);
    case SourceKind::other_raw: {
      const std::string png = QV_TRY(develop_generic_raw(r.image_path));
      return Working{QV_TRY(decode_file(png)), copy, std::nullopt};
    }
    case SourceKind::heif:
    case SourceKind::other:
      if (f == ExportFormat::jpeg) return jpeg_road_source(source, copy);
      return Working{QV_TRY(lossless_road_source(source)), copy, std::nullopt};
  }
  return fail("unknown source kind");
}

// The encoded PNG or WebP with the profile in the place its format defines.
Result<std::string> with_icc_profile(std::string_view encoded, ExportFormat format, std::string_view profile) {
  if (format == ExportFormat::webp) {
    WebpFile file = QV_TRY(WebpFile::parse(encoded));
    QV_CHECK(file.set_icc_profile(profile));
    return file.serialize();
  }
  if (format == ExportFormat::png) {
    PngFile file = QV_TRY(PngFile::parse(encoded));
    QV_CHECK(file.set_icc_profile(profile));
    return file.serialize();
  }
  return fail("ICC追加に対応しない出力形式です");
}

// PNG takes 8 and 16 bits, lossless WebP 8 bits only: deeper pictures are
// brought to what the format can hold rather than refused.
Result<Raster> writable_samples(Raster edited, ExportFormat format, SourceKind kind) {
  if (kind == SourceKind::other_raw) return to_rgb8(edited);
  if (format == ExportFormat::webp && edited.sample() != Sample::u8) return into_samples(std::move(edited), Sample::u8);
  if (format == ExportFormat::png && edited.sample() == Sample::f32) return into_samples(std::move(edited), Sample::u16);
  return edited;
}

}  // namespace

std::string choose_export_target(const std::string& image_path, const std::string& output_dir, ExportFormat format,
                                 bool append_if_exists) {
  std::string stem = "export";
  if (auto s = paths::file_stem(image_path); s && !s->empty() && is_valid_utf8(*s)) stem = std::string(*s);
  const std::string ext(export_extension(format));
  std::string target = paths::join(output_dir, stem + "." + ext);
  if (!append_if_exists) return target;
  for (std::uint32_t n = 2; fs::exists(target); ++n) target = paths::join(output_dir, stem + "_" + std::to_string(n) + "." + ext);
  return target;
}

Result<std::string> export_image_file(const ExportRequest& r) {
  QV_CHECK(check_output_folder(r.output_dir));
  const std::string target = choose_export_target(r.image_path, r.output_dir, r.format, r.append_if_exists);
  const records::Sidecar copy = records::normalize_sidecar(r.sidecar);
  const ExportSource source = QV_TRY(ExportSource::read(r.image_path));
  const SourceKind kind = source.kind();
  if (kind == SourceKind::other)
    if (auto written = QV_TRY(export_jpeg_in_rows(r, source, target, copy))) return *written;
  Working working = QV_TRY(working_image(r, source, copy));

  const bool jpeg = r.format == ExportFormat::jpeg;
  if (jpeg) {
    if (working.image.sample() == Sample::f32 &&
        (working.image.channels() == Channels::rgb || working.image.channels() == Channels::rgba))
      return fail("浮動小数点・HDR画像の高品質JPEG書き出しには対応していません。");
    working.image = working.profile ? QV_TRY(srgb_rgb16(std::move(working.image), *working.profile))
                                    : QV_TRY(into_rgb16(std::move(working.image)));
  } else if (r.format == ExportFormat::tiff16 || kind == SourceKind::other_raw) {
    working.image = QV_TRY(into_rgb16(std::move(working.image)));
  }

  Raster edited = QV_TRY(apply_edits(std::move(working.image), working.sidecar, r.resize));

  switch (r.format) {
    case ExportFormat::png:
    case ExportFormat::webp: {
      edited = QV_TRY(writable_samples(std::move(edited), r.format, kind));
      std::string encoded = QV_TRY(encode_image(edited, r.format, r.quality));
      if (kind == SourceKind::nikon_raw && !r.metadata.removes_profile())
        encoded = QV_TRY(with_icc_profile(encoded, r.format, QV_TRY(nikon_srgb_profile())));
      QV_CHECK(fs::atomic_write(target, encoded));
      break;
    }
    case ExportFormat::tiff8:
    case ExportFormat::tiff16: {
      std::optional<std::string> profile;
      if (!r.metadata.removes_profile()) {
        if (kind == SourceKind::nikon_raw) profile = QV_TRY(nikon_srgb_profile());
        else if (kind == SourceKind::other_raw) profile = QV_TRY(srgb_profile());
      }
      QV_CHECK(write_tiff(edited, target, r.format == ExportFormat::tiff16, profile));
      break;
    }
    case ExportFormat::jpeg:
      QV_CHECK(write_export_jpeg(edited, target, r.quality, source, r.metadata));
      break;
  }
  return target;
}

}  // namespace quorvel::pipeline
