#include "pipeline/export/streamed_export.h"

#include <tbb/parallel_pipeline.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "core/file_kinds.h"
#include "pipeline/export/export_jpeg.h"
#include "pipeline/container/exif_orientation.h"
#include "pipeline/export/export_source.h"
#include "pipeline/image/format.h"
#include "pipeline/render/geometry.h"
#include "pipeline/codecs/jpeg_codec.h"
#include "pipeline/image/limits.h"
#include "pipeline/raw/raw.h"
#include "pipeline/render/resample.h"
#include "pipeline/colour/srgb_conversion.h"
#include "pipeline/render/tone.h"

namespace quorvel::pipeline {

namespace {

using Written = std::optional<std::string>;

// Bands of rows move through the stages; a few in flight keep every stage busy
// while only those bands are in memory.
constexpr std::uint32_t kBandRows = 16;
constexpr std::size_t kBandsInFlight = 8;

bool edits_allow_rows(const records::Sidecar& s) {
  return !turns(s.transform.orientation_rotation) && std::fabs(s.transform.rotation) < kMinimumRotation &&
         develop_is_identity(s.develop);
}

// 16-bit samples as the JPEG writer takes them to 8 bits: (v + 128) / 257.
void to_eight_bits(const std::uint16_t* in, std::size_t samples, std::uint8_t* out) {
  for (std::size_t i = 0; i < samples; ++i) out[i] = static_cast<std::uint8_t>((std::uint32_t(in[i]) + 128) / 257);
}

}  // namespace

Result<Written> export_jpeg_in_rows(const ExportRequest& r, const std::string& target,
                                    const records::Sidecar& normalised) {
  if (r.format != ExportFormat::jpeg || !r.stream_rows || !edits_allow_rows(normalised)) return Written();
  const std::string ext = paths::lower_extension(r.image_path);
  if (ext == "heic" || ext == "heif" || paths::is_raw_extension(ext)) return Written();
  // The same first step, and the same refusals, as the whole-picture road.
  const std::optional<std::string> profile = QV_TRY(source_icc_profile(r.image_path));
  const std::string bytes = QV_TRY(read_image_file(r.image_path));
  if (guess_format(bytes) != ImageFormat::jpeg) return Written();
  auto orientation = orientation_of_file(r.image_path, kWrittenOrientation);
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

  std::optional<SrgbConverter> converter;
  if (profile) converter = QV_TRY(SrgbConverter::create(*profile, Channels::rgb, Sample::u8, Sample::u16));
  JpegRowEncoder encoder;
  QV_CHECK(encoder.start(out_width, out_height, true, export_jpeg_quality(r.quality), export_jpeg_options(r.quality)));
  std::optional<RowResampler> resampler;
  if (resized) resampler = QV_TRY(RowResampler::create(box.width, box.height, out_width, out_height, Filter::lanczos3));

  // Three stages over bands of rows: decoding (in order), the conversion to
  // sRGB into 16 bits (or the widening to them) and the horizontal pass of the
  // resize (any band on any thread), then the vertical pass and the encoder
  // (in order).
  struct Band {
    std::uint32_t rows = 0;
    std::vector<std::uint8_t> decoded;
    std::vector<std::uint16_t> wide;
    std::vector<std::vector<float>> filtered;
  };
  const std::uint32_t last_row = box.y + box.height;
  std::vector<Band> bands(kBandsInFlight);
  std::vector<std::uint8_t> skipped(std::size_t(width) * 3), written(std::size_t(out_width) * 3);
  // The first and the last stage may run at the same time: each keeps its own
  // failure, and a failed last stage stops the first.
  Status read_failure, write_failure;
  std::atomic<bool> write_failed = false;
  std::uint32_t next_row = 0, band_number = 0;
  auto write = [&](std::uint32_t, const std::uint16_t* rgb16) -> Status {
    to_eight_bits(rgb16, written.size(), written.data());
    return encoder.write_row(written.data());
  };
  auto decode = [&](tbb::flow_control& control) -> Band* {
    for (; read_failure && next_row < box.y; ++next_row)
      if (Status read = decoder.read_row(skipped.data()); !read) read_failure = read;
    if (!read_failure || write_failed || next_row >= last_row) {
      control.stop();
      return nullptr;
    }
    Band& band = bands[band_number++ % kBandsInFlight];
    band.rows = std::min(kBandRows, last_row - next_row);
    band.decoded.resize(std::size_t(band.rows) * width * 3);
    for (std::uint32_t i = 0; i < band.rows && read_failure; ++i)
      if (Status read = decoder.read_row(band.decoded.data() + std::size_t(i) * width * 3); !read) read_failure = read;
    next_row += band.rows;
    return &band;
  };
  auto prepare = [&](Band* band) -> Band* {
    const std::size_t samples = std::size_t(box.width) * 3;
    band->wide.resize(std::size_t(band->rows) * samples);
    std::vector<float> line(resampler ? resampler->scratch_samples() : 0);
    band->filtered.resize(resampler ? band->rows : 0);
    for (std::uint32_t i = 0; i < band->rows; ++i) {
      const std::uint8_t* in = band->decoded.data() + (std::size_t(i) * width + box.x) * 3;
      std::uint16_t* row = band->wide.data() + std::size_t(i) * samples;
      if (converter) converter->convert(in, row, box.width);
      else for (std::size_t k = 0; k < samples; ++k) row[k] = static_cast<std::uint16_t>(in[k] * 257u);
      if (resampler) {
        band->filtered[i].resize(resampler->filtered_samples());
        resampler->filter(row, band->filtered[i].data(), line.data());
      }
    }
    return band;
  };
  auto assemble = [&](Band* band) {
    for (std::uint32_t i = 0; i < band->rows && write_failure; ++i) {
      if (resampler) write_failure = resampler->push_filtered(std::move(band->filtered[i]), write);
      else write_failure = write(0, band->wide.data() + std::size_t(i) * box.width * 3);
    }
    if (!write_failure) write_failed = true;
  };
  try {
    tbb::parallel_pipeline(kBandsInFlight,
                           tbb::make_filter<void, Band*>(tbb::filter_mode::serial_in_order, decode) &
                               tbb::make_filter<Band*, Band*>(tbb::filter_mode::parallel, prepare) &
                               tbb::make_filter<Band*, void>(tbb::filter_mode::serial_in_order, assemble));
  } catch (const std::bad_alloc&) {
    return fail(kOutOfMemory);
  }
  QV_CHECK(std::move(read_failure));
  QV_CHECK(std::move(write_failure));
  const std::string encoded = QV_TRY(encoder.finish());
  QV_CHECK(finish_export_jpeg(encoded, out_width, out_height, target, r.image_path, r.metadata));
  return Written(target);
}

}  // namespace quorvel::pipeline
