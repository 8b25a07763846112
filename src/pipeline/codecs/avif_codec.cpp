#include "pipeline/codecs/avif_codec.h"

#include <avif/avif.h>

#include <cstring>
#include <memory>
#include <new>

#include "core/opened_library.h"
#include "pipeline/codecs/heif.h"

namespace quorvel::pipeline {

namespace {

// libavif, opened on the first AVIF file rather than linked: it brings the
// AV1 codec libraries, which a folder without such files never needs.
#define QV_AVIF_FUNCTIONS(F)                                                                               \
  F(avifDecoderCreate) F(avifDecoderDestroy) F(avifDecoderSetIOMemory) F(avifDecoderParse) F(avifDecoderNextImage) \
  F(avifRGBImageSetDefaults) F(avifImageYUVToRGB) F(avifResultToString) F(avifCropRectConvertCleanApertureBox)
QV_LIBRARY_TABLE(AvifLibrary, QV_AVIF_FUNCTIONS);

Result<const AvifLibrary*> avif_library() {
  static AvifLibrary table;
  return open_library_table(table, kAvifLibrary);
}

}  // namespace

std::uint32_t orientation_from_irot_imir(int quarter_turns, int mirror_mode) {
  // Rows: quarter turns 0..3; columns: no mirror, mode 0, mode 1.
  static constexpr std::uint32_t kTable[4][3] = {{1, 4, 2}, {8, 5, 7}, {3, 2, 4}, {6, 7, 5}};
  const int column = mirror_mode == 0 ? 1 : mirror_mode == 1 ? 2 : 0;
  return kTable[quarter_turns & 3][column];
}

namespace {

// The clean aperture of the first frame, cut out of its rows as coded (the
// crop comes before the rotation and mirroring). None when the box does not
// describe a rectangle inside the picture.
Status apply_clean_aperture(const AvifLibrary& lib, const avifImage& image, Raster& raster) {
  if (!(image.transformFlags & AVIF_TRANSFORM_CLAP)) return {};
  avifCropRect rect{};
  avifDiagnostics diagnostics{};
  if (!lib.avifCropRectConvertCleanApertureBox(&rect, &image.clap, image.width, image.height, image.yuvFormat,
                                               &diagnostics))
    return {};
  if (rect.width == 0 || rect.height == 0 || rect.x + rect.width > raster.width() ||
      rect.y + rect.height > raster.height())
    return {};
  Raster cropped = QV_TRY(Raster::allocate(rect.width, rect.height, raster.channels(), raster.sample()));
  const std::size_t offset = std::size_t(rect.x) * raster.pixel_bytes();
  for (std::uint32_t y = 0; y < rect.height; ++y)
    std::memcpy(cropped.row(y), raster.row(rect.y + y) + offset, cropped.row_bytes());
  raster = std::move(cropped);
  return {};
}

// The first picture libavif decodes: the primary item of a still image or the
// first frame of a sequence.
Result<AvifImage> decode_first_frame(std::string_view bytes, const DecodeLimits& limits, DeepSamples deep_samples) {
  const AvifLibrary& lib = *QV_TRY(avif_library());
  const auto avif_failure = [&lib](avifResult r) { return fail(std::string("AVIF: ") + lib.avifResultToString(r)); };
  try {
    const auto destroy = [&lib](avifDecoder* d) { lib.avifDecoderDestroy(d); };
    std::unique_ptr<avifDecoder, decltype(destroy)> decoder(lib.avifDecoderCreate(), destroy);
    if (!decoder) return fail(kOutOfMemory);
    decoder->maxThreads = 2;
    decoder->imageSizeLimit = static_cast<std::uint32_t>(std::min<std::uint64_t>(limits.max_pixels, 0xffffffffu));
    decoder->imageDimensionLimit = 32768;
    decoder->strictFlags = AVIF_STRICT_DISABLED;
    decoder->ignoreXMP = AVIF_TRUE;
    avifResult r = lib.avifDecoderSetIOMemory(decoder.get(), reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    if (r != AVIF_RESULT_OK) return avif_failure(r);
    r = lib.avifDecoderParse(decoder.get());
    if (r != AVIF_RESULT_OK) return avif_failure(r);
    const avifImage* header = decoder->image;
    const bool alpha = decoder->alphaPresent;
    const bool deep = header->depth > 8 && deep_samples == DeepSamples::kept;
    const unsigned channels = alpha ? 4 : 3;
    QV_CHECK(check_budget(limits, header->width, header->height, channels * (deep ? 2 : 1) + 3));
    r = lib.avifDecoderNextImage(decoder.get());
    if (r != AVIF_RESULT_OK) return avif_failure(r);
    const avifImage* image = decoder->image;

    AvifImage out;
    Raster coded = QV_TRY(Raster::allocate(image->width, image->height, alpha ? Channels::rgba : Channels::rgb,
                                           deep ? Sample::u16 : Sample::u8));
    avifRGBImage rgb;
    lib.avifRGBImageSetDefaults(&rgb, image);
    rgb.format = alpha ? AVIF_RGB_FORMAT_RGBA : AVIF_RGB_FORMAT_RGB;
    rgb.depth = deep ? 16 : 8;
    rgb.pixels = coded.data();
    rgb.rowBytes = static_cast<std::uint32_t>(coded.row_bytes());
    r = lib.avifImageYUVToRGB(image, &rgb);
    if (r != AVIF_RESULT_OK) return avif_failure(r);
    QV_CHECK(apply_clean_aperture(lib, *image, coded));
    out.raster = std::move(coded);

    if (image->icc.size > 0) out.colour.icc.assign(reinterpret_cast<const char*>(image->icc.data), image->icc.size);
    out.colour.coded = CodedColour{static_cast<std::uint16_t>(image->colorPrimaries),
                                   static_cast<std::uint16_t>(image->transferCharacteristics), std::nullopt};
    const int turns = (image->transformFlags & AVIF_TRANSFORM_IROT) ? image->irot.angle : 0;
    const int mirror = (image->transformFlags & AVIF_TRANSFORM_IMIR) ? image->imir.mode : -1;
    out.orientation = orientation_from_irot_imir(turns, mirror);
    return out;
  } catch (const std::bad_alloc&) {
    return fail(kOutOfMemory);
  }
}

}  // namespace

// Still pictures are read by libheif, the reader of HEIF files: it crops,
// turns and mirrors them as the file says, and reads the grids, the files
// with repeated property associations and the deep HDR pictures that libavif
// refuses. Image sequences, which this libheif does not read, and the deep
// mirrored pictures it refuses to turn go to libavif: its first frame, cut to
// the clean aperture, with the rotation and mirroring as an orientation.
// Refused by both, the file gets libheif's reason.
Result<AvifImage> decode_avif(std::string_view bytes, const DecodeLimits& limits, DeepSamples deep_samples) {
  auto still = decode_heif(bytes, limits, deep_samples);
  if (still) return AvifImage{std::move(still->raster), std::move(still->colour), 1};
  auto first = decode_first_frame(bytes, limits, deep_samples);
  if (first) return first;
  return fail(still.error());
}

}  // namespace quorvel::pipeline
