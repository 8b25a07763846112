#include "pipeline/codecs/heif.h"

#include <libheif/heif.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "container/heif_file.h"

namespace quorvel::pipeline {

namespace {

ColourDescription colour_of(heif_image_handle* handle) {
  const HeifLibrary& lib = heif();
  ColourDescription colour;
  const size_t icc_size = lib.heif_image_handle_get_raw_color_profile_size(handle);
  if (icc_size > 0) {
    std::string icc(icc_size, '\0');
    if (lib.heif_image_handle_get_raw_color_profile(handle, icc.data()).code == heif_error_Ok) colour.icc = std::move(icc);
  }
  heif_color_profile_nclx* nclx = nullptr;
  if (lib.heif_image_handle_get_nclx_color_profile(handle, &nclx).code == heif_error_Ok && nclx) {
    CodedColour coded;
    coded.primaries = static_cast<std::uint16_t>(nclx->color_primaries);
    coded.transfer = static_cast<std::uint16_t>(nclx->transfer_characteristics);
    coded.chromaticities = Chromaticities{nclx->color_primary_red_x,   nclx->color_primary_red_y,
                                          nclx->color_primary_green_x, nclx->color_primary_green_y,
                                          nclx->color_primary_blue_x,  nclx->color_primary_blue_y,
                                          nclx->color_primary_white_x, nclx->color_primary_white_y};
    colour.coded = coded;
    lib.heif_nclx_color_profile_free(nclx);
  }
  return colour;
}

}  // namespace

Result<HeifImage> decode_heif(std::string_view bytes, const DecodeLimits& limits, DeepSamples deep_samples) {
  try {
    auto [context, handle] = QV_TRY(open_heif_primary(bytes));
    const HeifLibrary& lib = heif();
    const bool alpha = lib.heif_image_handle_has_alpha_channel(handle.get());
    const int luma_bits = lib.heif_image_handle_get_luma_bits_per_pixel(handle.get());
    const bool deep = luma_bits > 8 && deep_samples == DeepSamples::kept;
    const unsigned channels = alpha ? 4 : 3;
    QV_CHECK(check_budget(limits, static_cast<std::uint32_t>(lib.heif_image_handle_get_width(handle.get())),
                          static_cast<std::uint32_t>(lib.heif_image_handle_get_height(handle.get())),
                          channels * (deep ? 2 : 1)));
    const heif_chroma chroma = deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                    : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    HeifPtr<heif_decoding_options> options(lib.heif_decoding_options_alloc());
    if (!options) return fail(kOutOfMemory);
    options->ignore_transformations = 0;
    options->convert_hdr_to_8bit = deep ? 0 : 1;
    heif_image* raw_image = nullptr;
    heif_error e = lib.heif_decode_image(handle.get(), &raw_image, heif_colorspace_RGB, chroma, options.get());
    if (e.code != heif_error_Ok) return heif_failure(e);
    HeifPtr<heif_image> image(raw_image);
    const int width = lib.heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = lib.heif_image_get_height(image.get(), heif_channel_interleaved);
    if (width <= 0 || height <= 0) return fail(kEmptyImage);
    QV_CHECK(check_budget(limits, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                          channels * (deep ? 2 : 1)));
    int stride = 0;
    std::uint8_t* plane = lib.heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
    const std::size_t row_bytes = std::size_t(width) * channels * (deep ? 2 : 1);
    if (!plane || stride < 0 || std::size_t(stride) < row_bytes) return fail("HEIF: the decoded image has no pixels");
    // The raster takes libheif's pixels as they are, rows closed up in
    // place, so that a large picture is not held twice.
    for (int y = 1; y < height && std::size_t(stride) != row_bytes; ++y)
      std::memmove(plane + std::size_t(y) * row_bytes, plane + std::size_t(y) * stride, row_bytes);
    const auto bits = static_cast<unsigned>(lib.heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved));
    HeifImage out;
    out.raster = Raster::adopt(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                               alpha ? Channels::rgba : Channels::rgb, deep ? Sample::u16 : Sample::u8, plane,
                               [decoded = image.release()](std::uint8_t*) { heif().heif_image_release(decoded); });
    if (deep) widen_to_16_bits(out.raster, bits);
    out.colour = colour_of(handle.get());
    return out;
  } catch (const std::bad_alloc&) {
    return fail(kOutOfMemory);
  }
}

}  // namespace quorvel::pipeline
