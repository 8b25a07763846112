#include "pipeline/export/streamed_export.h"

#include <tbb/parallel_pipeline.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "pipeline/codecs/jpeg_codec.h"
#include "pipeline/colour/srgb_conversion.h"
#include "pipeline/export/export_jpeg.h"
#include "container/format.h"
#include "pipeline/image/layouts.h"
#include "pipeline/image/limits.h"
#include "pipeline/render/geometry.h"
#include "pipeline/render/resample.h"
#include "pipeline/render/tone.h"

namespace quorvel::pipeline {

namespace {

using Written = std::optional<std::string>;

// Bands of rows move through the stages; a few in flight keep every stage busy
// while only those bands are in memory.
constexpr std::uint32_t kBandRows = 16;
constexpr std::size_t kBandsInFlight = 8;

constexpr Layout kRgb16{Channels::rgb, Sample::u16};
constexpr Layout kRgba16{Channels::rgba, Sample::u16};

// 16-bit samples as the JPEG writer takes them to 8 bits: (v + 128) / 257.
void to_eight_bits(const std::uint16_t* in, std::size_t samples, std::uint8_t* out) {
  for (std::size_t i = 0; i < samples; ++i) out[i] = static_cast<std::uint8_t>((std::uint32_t(in[i]) + 128) / 257);
}

// A band of rows on its way: the decoder's 8-bit rows (or the turned rows in
// RGBA), the rows of the crop as 16-bit RGB, and their horizontal pass.
struct Band {
  std::uint32_t first = 0, rows = 0;
  std::vector<std::uint8_t> decoded;
  std::vector<std::uint16_t> wide;
  std::vector<std::vector<float>> filtered;
};

// The decoder's rows from the JPEG, widened to 16 bits: brought into sRGB by
// the source's profile, or taken as sRGB (v × 257).
struct Widening {
  std::optional<SrgbConverter> converter;
  void operator()(const std::uint8_t* in, std::uint16_t* out, std::uint32_t pixels) const {
    if (converter) converter->convert(in, out, pixels);
    else for (std::size_t k = 0; k < std::size_t(pixels) * 3; ++k) out[k] = static_cast<std::uint16_t>(in[k] * 257u);
  }
};

// What follows the rows of the crop in 16-bit RGB on both roads: the horizontal
// pass of the resize (on any thread), then in row order its vertical pass and
// the encoder.
class Output {
 public:
  Status start(const ExportRequest& r, std::uint32_t width, std::uint32_t height) {
    in_width_ = width;
    std::optional<Size> resized;
    if (r.resize) resized = resize_target(width, height, *r.resize);
    width_ = resized ? resized->width : width;
    height_ = resized ? resized->height : height;
    QV_CHECK(encoder_.start(width_, height_, true, export_jpeg_quality(r.quality), export_jpeg_options(r.quality)));
    if (resized) resampler_ = QV_TRY(RowResampler::create(width, height, width_, height_, Filter::lanczos3));
    written_.resize(std::size_t(width_) * 3);
    return {};
  }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }

  void filter(Band& band) const {
    if (!resampler_) return;
    std::vector<float> line(resampler_->scratch_samples());
    band.filtered.resize(band.rows);
    for (std::uint32_t i = 0; i < band.rows; ++i) {
      band.filtered[i].resize(resampler_->filtered_samples());
      resampler_->filter(band.wide.data() + std::size_t(i) * in_width_ * 3, band.filtered[i].data(), line.data());
    }
  }
  Status write(Band& band) {
    const RowResampler::RowSink sink = [this](std::uint32_t, const std::uint16_t* rgb16) -> Status {
      to_eight_bits(rgb16, written_.size(), written_.data());
      return encoder_.write_row(written_.data());
    };
    for (std::uint32_t i = 0; i < band.rows; ++i) {
      if (resampler_) QV_CHECK(resampler_->push_filtered(std::move(band.filtered[i]), sink));
      else QV_CHECK(sink(0, band.wide.data() + std::size_t(i) * in_width_ * 3));
    }
    return {};
  }
  Result<std::string> finish() { return encoder_.finish(); }

 private:
  std::uint32_t in_width_ = 0, width_ = 0, height_ = 0;
  JpegRowEncoder encoder_;
  std::optional<RowResampler> resampler_;
  std::vector<std::uint8_t> written_;
};

// Three stages over bands: `make` fills a band in order (the decoder), `prepare`
// works on any band on any thread, `write` takes them in order. The first and
// the last stage may run at the same time: each keeps its own failure, and a
// failed last stage stops the first. Bands leave in order, so a band is reused
// only once it is done.
Status run_bands(std::uint32_t rows, const std::function<Status(Band&)>& make,
                 const std::function<void(Band&)>& prepare, const std::function<Status(Band&)>& write) {
  std::vector<Band> bands(kBandsInFlight);
  Status make_failure, write_failure;
  std::atomic<bool> make_failed = false, write_failed = false;
  std::uint32_t next_row = 0, band_number = 0;
  try {
    tbb::parallel_pipeline(
        kBandsInFlight,
        tbb::make_filter<void, Band*>(tbb::filter_mode::serial_in_order,
                                      [&](tbb::flow_control& control) -> Band* {
                                        if (make_failed || write_failed || next_row >= rows) {
                                          control.stop();
                                          return nullptr;
                                        }
                                        Band& band = bands[band_number++ % kBandsInFlight];
                                        band.first = next_row;
                                        band.rows = std::min(kBandRows, rows - next_row);
                                        next_row += band.rows;
                                        if (Status made = make(band); !made) {
                                          make_failure = std::move(made);
                                          make_failed = true;
                                        }
                                        return &band;
                                      }) &
            tbb::make_filter<Band*, Band*>(tbb::filter_mode::parallel,
                                           [&](Band* band) {
                                             if (!make_failed) prepare(*band);
                                             return band;
                                           }) &
            tbb::make_filter<Band*, void>(tbb::filter_mode::serial_in_order, [&](Band* band) {
              if (write_failure && !make_failed) write_failure = write(*band);
              if (!write_failure) write_failed = true;
            }));
  } catch (const std::bad_alloc&) {
    return fail(kOutOfMemory);
  }
  QV_CHECK(std::move(make_failure));
  return write_failure;
}

// The decoder's next rows, as many as the band holds.
Status read_band(JpegRowDecoder& decoder, Band& band) {
  const std::size_t row_bytes = std::size_t(decoder.width()) * 3;
  band.decoded.resize(band.rows * row_bytes);
  return decoder.read_rows(band.decoded.data(), band.rows);
}

// No free rotation: each row of the crop goes from the decoder through the
// widening and the develop straight on.
Status upright_rows(JpegRowDecoder& decoder, const Widening& widen, const std::optional<ToneDevelop>& tone,
                    const CropBox& box, Output& output) {
  const std::uint32_t width = decoder.width();
  std::uint32_t skipping = box.y;
  auto make = [&](Band& band) -> Status {
    // The rows above the crop are decoded into the decoder's own rows and
    // dropped, a few at a time, without a copy of our own.
    while (skipping > 0) {
      const std::uint32_t n = std::min<std::uint32_t>(skipping, 4);
      QV_CHECK(decoder.next_rows(n));
      skipping -= n;
    }
    return read_band(decoder, band);
  };
  auto prepare = [&](Band& band) {
    const std::size_t samples = std::size_t(box.width) * 3;
    band.wide.resize(std::size_t(band.rows) * samples);
    std::vector<std::uint16_t> line(tone ? samples : 0);
    for (std::uint32_t i = 0; i < band.rows; ++i) {
      const std::uint8_t* in = band.decoded.data() + (std::size_t(i) * width + box.x) * 3;
      std::uint16_t* row = band.wide.data() + std::size_t(i) * samples;
      if (!tone) {
        widen(in, row, box.width);
        continue;
      }
      widen(in, line.data(), box.width);
      tone->row(reinterpret_cast<const std::uint8_t*>(line.data()), Channels::rgb, Sample::u16, box.width,
                reinterpret_cast<std::uint8_t*>(row));
    }
    output.filter(band);
  };
  return run_bands(box.height, make, prepare, [&](Band& band) { return output.write(band); });
}

// The whole picture in 16-bit RGB, widened on several threads while the
// decoder reads on.
Result<Raster> whole_picture(JpegRowDecoder& decoder, const Widening& widen) {
  const std::uint32_t width = decoder.width(), height = decoder.height();
  Raster picture = QV_TRY(Raster::allocate(width, height, Channels::rgb, Sample::u16));
  auto make = [&](Band& band) { return read_band(decoder, band); };
  auto prepare = [&](Band& band) {
    for (std::uint32_t i = 0; i < band.rows; ++i)
      widen(band.decoded.data() + std::size_t(i) * width * 3, reinterpret_cast<std::uint16_t*>(picture.row(band.first + i)),
            width);
  };
  QV_CHECK(run_bands(height, make, prepare, [](Band&) -> Status { return {}; }));
  return picture;
}

// A free rotation reads its source anywhere, so the picture is held whole
// (16-bit RGB, as the whole-picture road holds it); the turned canvas, the
// crop, the developed and the resized pictures are made a band at a time.
Status turned_rows(const FreeRotation& rotation, const std::optional<ToneDevelop>& tone,
                   const CropBox& box, Output& output) {
  auto make = [](Band&) -> Status { return {}; };
  auto prepare = [&](Band& band) {
    const std::size_t samples = std::size_t(box.width) * 3;
    band.wide.resize(std::size_t(band.rows) * samples);
    band.decoded.resize(std::size_t(box.width) * pixel_bytes(kRgba16));
    for (std::uint32_t i = 0; i < band.rows; ++i) {
      rotation.row(box.y + band.first + i, box.x, box.width, band.decoded.data());
      auto* row = reinterpret_cast<std::uint8_t*>(band.wide.data() + std::size_t(i) * samples);
      // The develop drops the alpha of the turned corners; without it the
      // writer would, after the resize (which keeps each channel to itself).
      if (tone) tone->row(band.decoded.data(), Channels::rgba, Sample::u16, box.width, row);
      else convert_row(band.decoded.data(), kRgba16, box.width, row, kRgb16);
    }
    output.filter(band);
  };
  return run_bands(box.height, make, prepare, [&](Band& band) { return output.write(band); });
}

}  // namespace

Result<Written> export_jpeg_in_rows(const ExportRequest& r, const ExportSource& source, const std::string& target,
                                    const records::Sidecar& normalised) {
  if (r.format != ExportFormat::jpeg || !r.stream_rows || turns(normalised.transform.orientation_rotation))
    return Written();
  if (source.kind() != SourceKind::other) return Written();
  // The same first step, and the same refusals, as the whole-picture road.
  const std::optional<std::string> profile = QV_TRY(source.icc_profile());
  if (source.format() != ImageFormat::jpeg) return Written();
  const Result<std::uint32_t>& orientation = source.orientation();
  if (!orientation || *orientation != 1) return Written();
  JpegRowDecoder decoder;
  if (!decoder.open(source.bytes())) return Written();

  const records::Transform& t = normalised.transform;
  const bool rotating = std::fabs(t.rotation) >= kMinimumRotation;
  std::uint32_t width = decoder.width(), height = decoder.height();
  Raster picture;
  std::optional<FreeRotation> rotation;
  Widening widen;
  if (profile) widen.converter = QV_TRY(SrgbConverter::create(*profile, Channels::rgb, Sample::u8, Sample::u16));
  if (rotating) {
    picture = QV_TRY(whole_picture(decoder, widen));
    rotation = QV_TRY(FreeRotation::prepare(picture, t.rotation, t.fill_rotation));
    width = rotation->canvas().width;
    height = rotation->canvas().height;
  }
  const CropBox box = t.crop ? crop_box(width, height, *t.crop) : CropBox{0, 0, width, height};
  if (box.width == 0 || box.height == 0) return Written();
  std::optional<ToneDevelop> tone;
  if (!develop_is_identity(normalised.develop)) tone.emplace(normalised.develop);

  Output output;
  QV_CHECK(output.start(r, box.width, box.height));
  if (rotating) QV_CHECK(turned_rows(*rotation, tone, box, output));
  else QV_CHECK(upright_rows(decoder, widen, tone, box, output));
  const std::string encoded = QV_TRY(output.finish());
  QV_CHECK(finish_export_jpeg(encoded, output.width(), output.height(), target, source, r.metadata));
  return Written(target);
}

}  // namespace quorvel::pipeline
