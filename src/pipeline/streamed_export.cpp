/*
 * Exports a JPEG source to a JPEG target row by row, so the pixel buffers here hold single rows
 * instead of the whole picture. Success with an empty value means the request does not suit this
 * road and nothing was written; success with a path means the export is done; a failure is a real
 * error. Once the checks pass, each row is decoded, cropped, widened to 16 bits, converted to sRGB
 * if a profile exists, resampled if asked, rounded to 8 bits and encoded.
 */
#include "pipeline/streamed_export.h"

#include <cmath>
#include <vector>

#include "pipeline/export_jpeg.h"
#include "pipeline/export_source.h"
#include "pipeline/format.h"
#include "pipeline/geometry.h"
#include "pipeline/jpeg_codec.h"
#include "pipeline/limits.h"
#include "pipeline/raw.h"
#include "pipeline/resample.h"
#include "pipeline/srgb_conversion.h"
#include "pipeline/tone.h"

namespace quorvel::pipeline {

namespace {

using Written = std::optional<std::string>;

// Turning or rotating needs pixels from other rows, and the row loop has no develop step, so any
// such edit rules this road out.
bool edits_allow_rows(const records::Sidecar& s) {
  return !turns(s.transform.orientation_rotation) && std::fabs(s.transform.rotation) < kMinimumRotation &&
         develop_is_identity(s.develop);
}

// 16-bit samples as the JPEG writer takes them to 8 bits: (v + 128) / 257.
void to_eight_bits(const std::uint16_t* in, std::size_t samples, std::uint8_t* out) {
  // Undoes the widening by 257 exactly: 200 became 51400, and (51400 + 128) / 257 is 200 again.
  // The top value 65535 gives 255, so the cast cannot wrap.
  for (std::size_t i = 0; i < samples; ++i) out[i] = static_cast<std::uint8_t>((std::uint32_t(in[i]) + 128) / 257);
}

}  // namespace

Result<Written> export_jpeg_in_rows(const ExportRequest& r, const std::string& target,
                                    const records::Sidecar& normalised) {
  if (r.format != ExportFormat::jpeg || !r.stream_rows || !edits_allow_rows(normalised)) return Written();
  const std::string ext = lower_extension_of(r.image_path);
  if (ext == "heic" || ext == "heif" || is_raw_extension(ext)) return Written();
  // The same first step, and the same refusals, as the whole-picture road.
  const std::optional<std::string> profile = QV_TRY(source_icc_profile(r.image_path));
  const std::string bytes = QV_TRY(read_image_file(r.image_path));
  // The content decides, not the extension: a PNG named .jpg is turned away here.
  if (guess_format(bytes) != ImageFormat::jpeg) return Written();
  auto orientation = read_exif_orientation(r.image_path);
  // An unreadable orientation is turned away like any value other than 1, because rows are written
  // in the order they are stored.
  if (!orientation || *orientation != 1) return Written();
  JpegRowDecoder decoder;
  if (!decoder.open(bytes)) return Written();

  const std::uint32_t width = decoder.width(), height = decoder.height();
  const CropBox box = normalised.transform.crop ? crop_box(width, height, *normalised.transform.crop)
                                                : CropBox{0, 0, width, height};
  if (box.width == 0 || box.height == 0) return Written();
  std::optional<Size> resized;
  if (r.resize) resized = resize_target(box.width, box.height, *r.resize);
  const std::uint32_t out_width = resized ? resized->width : box.width;
  const std::uint32_t out_height = resized ? resized->height : box.height;

  std::optional<SrgbRowConverter> converter;
  // From here on a problem is an error, not a quiet refusal: a profile that create() rejects fails
  // the export.
  if (profile) converter = QV_TRY(SrgbRowConverter::create(*profile));
  JpegRowEncoder encoder;
  QV_CHECK(encoder.start(out_width, out_height, true, export_jpeg_quality(r.quality), export_jpeg_options(r.quality)));
  std::optional<RowResampler> resampler;
  if (resized) resampler = QV_TRY(RowResampler::create(box.width, box.height, out_width, out_height, Filter::lanczos3));

  std::vector<std::uint8_t> decoded(std::size_t(width) * 3), written(std::size_t(out_width) * 3);
  std::vector<std::uint16_t> row(std::size_t(box.width) * 3), scratch(row.size());
  // The row index is ignored, so rows must arrive from top to bottom.
  auto write = [&](std::uint32_t, const std::uint16_t* rgb16) -> Status {
    to_eight_bits(rgb16, written.size(), written.data());
    return encoder.write_row(written.data());
  };
  // Rows above the crop must still be decoded to reach it, while those below are never read: a box
  // at y 100 with height 50 reads 150 rows and drops the first 100.
  for (std::uint32_t y = 0; y < box.y + box.height; ++y) {
    QV_CHECK(decoder.read_row(decoded.data()));
    if (y < box.y) continue;
    const std::uint8_t* in = decoded.data() + std::size_t(box.x) * 3;
    for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<std::uint16_t>(in[i] * 257u);
    // Conversion comes before resampling, so the filter mixes values that are already sRGB.
    if (converter) converter->convert(row.data(), box.width, scratch.data());
    if (resampler) QV_CHECK(resampler->push(row.data(), write));
    else QV_CHECK(write(y - box.y, row.data()));
  }
  const std::string encoded = QV_TRY(encoder.finish());
  QV_CHECK(finish_export_jpeg(encoded, out_width, out_height, target, r.image_path, r.metadata));
  return Written(target);
}

}  // namespace quorvel::pipeline
