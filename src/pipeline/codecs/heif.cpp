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

Result<HeifImage> decode_heif(std::string_view bytes, const DecodeLimits& limits) {
  try {
    auto [context, handle] = QV_TRY(open_heif_primary(bytes));
    const HeifLibrary& lib = heif();
    const bool alpha = lib.heif_image_handle_has_alpha_channel(handle.get());
    const int luma_bits = lib.heif_image_handle_get_luma_bits_per_pixel(handle.get());
    const bool deep = luma_bits > 8;
    const unsigned channels = alpha ? 4 : 3;
    QV_CHECK(check_budget(limits, static_cast<std::uint32_t>(lib.heif_image_handle_get_width(handle.get())),
                          static_cast<std::uint32_t>(lib.heif_image_handle_get_height(handle.get())),
                          channels * (deep ? 2 : 1)));
    const heif_chroma chroma = deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                    : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    HeifPtr<heif_decoding_options> options(lib.heif_decoding_options_alloc());
    if (!options) return fail(kOutOfMemory);
    options->ignore_transformations = 0;
    options->convert_hdr_to_8bit = 0;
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
    const std::uint8_t* plane = lib.heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    if (!plane) return fail("HEIF: the decoded image has no pixels");
    HeifImage out;
    out.raster = QV_TRY(Raster::allocate(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                                         alpha ? Channels::rgba : Channels::rgb, deep ? Sample::u16 : Sample::u8));
    for (int y = 0; y < height; ++y)
      std::memcpy(out.raster.row(static_cast<std::uint32_t>(y)), plane + std::size_t(y) * stride, out.raster.row_bytes());
    if (deep) widen_to_16_bits(out.raster, static_cast<unsigned>(lib.heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved)));
    out.colour = colour_of(handle.get());
    return out;
  } catch (const std::bad_alloc&) {
    return fail(kOutOfMemory);
  }
}

}  // namespace quorvel::pipeline
