#include "pipeline/codecs/webp_codec.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>

namespace quorvel::pipeline {

namespace {

constexpr const char* kInvalid = "Invalid WebP data";

Result<Raster> first_frame(std::string_view bytes, const DecodeLimits& limits) {
  WebPData data{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return fail(kInvalid);
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  // The canvas size is read before the decoder allocates its canvas.
  {
    std::unique_ptr<WebPDemuxer, decltype(&WebPDemuxDelete)> demux(WebPDemux(&data), WebPDemuxDelete);
    if (!demux) return fail(kInvalid);
    QV_CHECK(check_budget(limits, WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH),
                          WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT), 4 * 2));
  }
  std::unique_ptr<WebPAnimDecoder, decltype(&WebPAnimDecoderDelete)> decoder(WebPAnimDecoderNew(&data, &options),
                                                                             WebPAnimDecoderDelete);
  if (!decoder) return fail(kInvalid);
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(decoder.get(), &info)) return fail(kInvalid);
  std::uint8_t* canvas = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp) || !canvas) return fail(kInvalid);
  auto out = QV_TRY(Raster::allocate(info.canvas_width, info.canvas_height, Channels::rgba, Sample::u8));
  std::memcpy(out.data(), canvas, out.size_bytes());
  return out;
}

}  // namespace

Result<Raster> decode_webp(std::string_view bytes, const DecodeLimits& limits) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(data, bytes.size(), &features) != VP8_STATUS_OK) return fail(kInvalid);
  if (features.has_animation) return first_frame(bytes, limits);
  const bool alpha = features.has_alpha;
  QV_CHECK(check_budget(limits, features.width, features.height, alpha ? 4 : 3));
  auto out = QV_TRY(Raster::allocate(features.width, features.height, alpha ? Channels::rgba : Channels::rgb,
                                     Sample::u8));
  const int stride = static_cast<int>(out.row_bytes());
  const std::uint8_t* done = alpha ? WebPDecodeRGBAInto(data, bytes.size(), out.data(), out.size_bytes(), stride)
                                   : WebPDecodeRGBInto(data, bytes.size(), out.data(), out.size_bytes(), stride);
  if (!done) return fail(kInvalid);
  return out;
}

}  // namespace quorvel::pipeline
