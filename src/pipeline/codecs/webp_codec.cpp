#include "pipeline/codecs/webp_codec.h"

#include <cstring>
#include <memory>

#include "pipeline/codecs/webp_library.h"

namespace quorvel::pipeline {

namespace {

constexpr const char* kInvalid = "Invalid WebP data";

Result<Raster> first_frame(std::string_view bytes, const DecodeLimits& limits) {
  QV_CHECK(open_webp_demux_library());
  WebPData data{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
  WebPAnimDecoderOptions options;
  if (!g_webp_demux.WebPAnimDecoderOptionsInitInternal(&options, WEBP_DEMUX_ABI_VERSION)) return fail(kInvalid);
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  // The canvas size is read before the decoder allocates its canvas.
  {
    std::unique_ptr<WebPDemuxer, decltype(g_webp_demux.WebPDemuxDelete)> demux(
        g_webp_demux.WebPDemuxInternal(&data, 0, nullptr, WEBP_DEMUX_ABI_VERSION), g_webp_demux.WebPDemuxDelete);
    if (!demux) return fail(kInvalid);
    QV_CHECK(check_budget(limits, g_webp_demux.WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH),
                          g_webp_demux.WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT), 4 * 2));
  }
  std::unique_ptr<WebPAnimDecoder, decltype(g_webp_demux.WebPAnimDecoderDelete)> decoder(
      g_webp_demux.WebPAnimDecoderNewInternal(&data, &options, WEBP_DEMUX_ABI_VERSION),
      g_webp_demux.WebPAnimDecoderDelete);
  if (!decoder) return fail(kInvalid);
  WebPAnimInfo info;
  if (!g_webp_demux.WebPAnimDecoderGetInfo(decoder.get(), &info)) return fail(kInvalid);
  std::uint8_t* canvas = nullptr;
  int timestamp = 0;
  if (!g_webp_demux.WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp) || !canvas) return fail(kInvalid);
  auto out = QV_TRY(Raster::allocate(info.canvas_width, info.canvas_height, Channels::rgba, Sample::u8));
  std::memcpy(out.data(), canvas, out.size_bytes());
  return out;
}

}  // namespace

Result<Raster> decode_webp(std::string_view bytes, const DecodeLimits& limits) {
  QV_CHECK(open_webp_library());
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  WebPBitstreamFeatures features;
  if (g_webp.WebPGetFeaturesInternal(data, bytes.size(), &features, WEBP_DECODER_ABI_VERSION) != VP8_STATUS_OK)
    return fail(kInvalid);
  if (features.has_animation) return first_frame(bytes, limits);
  const bool alpha = features.has_alpha;
  QV_CHECK(check_budget(limits, features.width, features.height, alpha ? 4 : 3));
  auto out = QV_TRY(Raster::allocate(features.width, features.height, alpha ? Channels::rgba : Channels::rgb,
                                     Sample::u8));
  const int stride = static_cast<int>(out.row_bytes());
  const std::uint8_t* done = alpha ? g_webp.WebPDecodeRGBAInto(data, bytes.size(), out.data(), out.size_bytes(), stride)
                                   : g_webp.WebPDecodeRGBInto(data, bytes.size(), out.data(), out.size_bytes(), stride);
  if (!done) return fail(kInvalid);
  return out;
}

}  // namespace quorvel::pipeline
