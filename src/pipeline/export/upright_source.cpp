/*
 * Decodes an image held in memory and turns its pixels upright, handing back the colour profile
 * they are in. A switch on the format lets each decoder supply the raster, the profile and, where
 * it is needed, the orientation, and one shared turn follows. The second entry point runs the
 * first and converts the result to sRGB; with no profile the pixels stay as they are.
 */
#include "pipeline/export/upright_source.h"

#include "pipeline/codecs/avif_codec.h"
#include "container/containers.h"
#include "pipeline/codecs/decode.h"
#include "container/exif_orientation.h"
#include "pipeline/codecs/heif.h"
#include "pipeline/colour/jpeg_color.h"
#include "pipeline/image/limits.h"
#include "pipeline/render/orientation.h"
#include "pipeline/raw/raw.h"
#include "pipeline/colour/srgb_conversion.h"
#include "pipeline/codecs/tiff_codec.h"

namespace quorvel::pipeline {

namespace {

// The profile a JPEG, PNG or WebP container carries.
std::optional<std::string> container_profile(std::string_view bytes, ImageFormat format) {
  // A container that does not parse counts as one with no profile, so its pixels then pass for
  // sRGB. The caller decodes the pixels first, and a failed decode never gets here.
  switch (format) {
    case ImageFormat::jpeg:
      if (auto file = JpegFile::parse_headers(bytes)) return file->icc_profile();
      return std::nullopt;
    case ImageFormat::png:
      if (auto file = PngFile::parse(bytes)) return file->icc_profile();
      return std::nullopt;
    case ImageFormat::webp:
      if (auto file = WebpFile::parse(bytes))
        if (auto icc = file->icc_profile()) return std::string(*icc);
      return std::nullopt;
    default: return std::nullopt;
  }
}

// An empty string has to become no profile, because callers test only whether `profile` is set
// before they convert.
std::optional<std::string> non_empty(std::string icc) {
  if (icc.empty()) return std::nullopt;
  return icc;
}

}  // namespace

Result<UprightPicture> decode_upright_picture(std::string_view bytes, ImageFormat format) {
  UprightPicture picture;
  std::uint32_t orientation = 1;
  switch (format) {
    case ImageFormat::tiff: {
      TiffImage tiff = QV_TRY(decode_tiff_memory(bytes));
      picture.image = std::move(tiff.raster);
      picture.profile = non_empty(std::move(tiff.icc));
      orientation = QV_TRY(orientation_of_container(bytes, kWrittenOrientation));
      break;
    }
    case ImageFormat::avif: {
      AvifImage avif = QV_TRY(decode_avif(bytes));
      picture.image = std::move(avif.raster);
      picture.profile = profile_to_embed(avif.colour);
      orientation = avif.orientation;
      break;
    }
    // `orientation` keeps its starting 1 here: the raster arrives upright, and a second turn would
    // spoil it.
    case ImageFormat::heif: {
      HeifImage heif = QV_TRY(decode_heif(bytes));
      picture.image = std::move(heif.raster);
      picture.profile = profile_to_embed(heif.colour);
      break;
    }
    default:
      picture.image = QV_TRY(decode_image(bytes, format));
      picture.profile = container_profile(bytes, format);
      orientation = QV_TRY(orientation_of_container(bytes, kWrittenOrientation));
      break;
  }
  picture.image = QV_TRY(apply_orientation(std::move(picture.image), orientation));
  return picture;
}

Result<Raster> decode_upright_srgb(std::string_view bytes, ImageFormat format) {
  UprightPicture picture = QV_TRY(decode_upright_picture(bytes, format));
  if (picture.profile) QV_CHECK(bring_into_srgb(picture.image, *picture.profile));
  // A member is not moved implicitly on return, hence the std::move.
  return std::move(picture.image);
}

}  // namespace quorvel::pipeline
