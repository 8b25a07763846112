/*
 * Opens a RAW file with LibRaw, develops it to 16-bit linear sRGB and runs the adjustments of
 * picture.h over the result to fill the caller's buffer. open settles what stays fixed for the
 * file: its offers, its turn, its reported size and the light it was shot in. develop and, when it
 * has no automatic reading yet, white_balance go through process, which unpacks the sensor data
 * once and keeps it for later developments. An automatic development leaves its reading in
 * automatic_, so a later query costs nothing.
 */
#include "raw_image.h"

#include <libraw/libraw.h>
#include <tiffio.h>

#include <cmath>
#include <cstdarg>

namespace nkstandin {
namespace {

// Returning 1 tells libtiff the message is dealt with, so its global handlers do not print it.
int quiet_tiff(TIFF*, void*, const char*, const char*, va_list) { return 1; }
void quiet_data_error(void*, const char*, const int) {}
void quiet_memory_error(void*, const char*, const char*) {}

// LibRaw folds orientations outside 1..8 into turns, so the tag is read
// directly; libtiff drops invalid values, which then count as stored.
int read_orientation(const std::string& path) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options, quiet_tiff, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, quiet_tiff, nullptr);
  TIFF* tif = TIFFOpenExt(path.c_str(), "r", options);
  // libtiff copies the options while opening, so they can be freed before the result is checked.
  TIFFOpenOptionsFree(options);
  if (!tif) return 1;
  std::uint16_t orientation = 1;
  if (!TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation)) orientation = 1;
  TIFFClose(tif);
  return orientation;
}

// The image is allocated by LibRaw and has to go back through LibRaw's own release function, not
// delete.
struct MemImageFree {
  void operator()(libraw_processed_image_t* image) const { LibRaw::dcraw_clear_mem(image); }
};

}  // namespace

// Defined here because the header only forward-declares LibRaw, and unique_ptr needs the complete
// type to destroy it.
RawImage::~RawImage() = default;

Status RawImage::open(const std::string& path, bool for_info, std::unique_ptr<RawImage>& out) {
  std::unique_ptr<RawImage> image(new RawImage());
  image->raw_ = std::make_unique<LibRaw>(0);
  LibRaw& raw = *image->raw_;
  raw.set_dataerror_handler(quiet_data_error, nullptr);
  raw.set_memerror_handler(quiet_memory_error, nullptr);
  if (raw.open_file(path.c_str()) != LIBRAW_SUCCESS) return kCannotOpenRaw;
  if (raw.imgdata.idata.maker_index != LIBRAW_CAMERAMAKER_Nikon) return kNotNikon;

  image->offers_ = offers_for_model(raw.imgdata.idata.model);
  int orientation = read_orientation(path);
  // Values outside 2 to 8 become 1, so turn_ is a valid orientation from here on.
  image->turn_ = !for_info && orientation >= 2 && orientation <= 8 ? orientation : 1;
  image->width_ = raw.imgdata.sizes.width;
  image->height_ = raw.imgdata.sizes.height;
  // Orientations 5 to 8 exchange the axes: a stored 6000 × 4000 picture with orientation 6 is
  // reported as 4000 × 6000, matching what turn_upright produces.
  if (image->turn_ >= 5) std::swap(image->width_, image->height_);
  if (image->width_ == 0 || image->height_ == 0) return kCannotOpenRaw;

  const auto& colour = raw.imgdata.color;
  // Without recorded camera multipliers, seen by a first entry that is not positive, LibRaw's
  // pre_mul stands in for the as-shot light.
  const float* as_shot = colour.cam_mul[0] > 0 ? colour.cam_mul : colour.pre_mul;
  image->as_shot_ = reading_from_multipliers(as_shot, colour.rgb_cam, raw.imgdata.idata.colors);
  // Handed over only on success; each earlier return leaves the caller's pointer as it was.
  out = std::move(image);
  return kOk;
}

void RawImage::pretend_full_size(std::uint32_t width, std::uint32_t height) {
  width_ = width;
  height_ = height;
}

Status RawImage::process(const DevelopSettings& settings, Picture& out) {
  LibRaw& raw = *raw_;
  auto& p = raw.imgdata.params;
  p.output_color = 1;  // sRGB
  p.output_bps = 16;
  p.gamm[0] = 1.0;  // linear: the adjustments work on light, the encoding comes last
  p.gamm[1] = 1.0;
  // LibRaw's automatic brightening depends on the picture's content, which would give the exposure
  // gain a different base for each file.
  p.no_auto_bright = 1;
  // LibRaw must not turn the picture itself, as develop does it with turn_upright and it would
  // otherwise be turned twice.
  p.user_flip = 0;
  p.half_size = 0;
  p.user_qual = settings.quality == 3 ? 0 : 3;  // draft: bilinear, else AHD
  p.use_auto_wb = settings.white_balance == kAutoWhiteBalance ? 1 : 0;
  // A preset is also developed with the camera's balance; develop then shifts the result from the
  // as-shot light to the preset's.
  p.use_camera_wb = settings.white_balance == kAutoWhiteBalance ? 0 : 1;

  if (!unpacked_) {
    if (raw.unpack() != LIBRAW_SUCCESS) return kCannotOpenRaw;
    unpacked_ = true;
  }
  if (raw.dcraw_process() != LIBRAW_SUCCESS) return kDevelopFailed;
  int error = 0;
  std::unique_ptr<libraw_processed_image_t, MemImageFree> image(raw.dcraw_make_mem_image(&error));
  if (!image || image->type != LIBRAW_IMAGE_BITMAP || image->colors != 3 || image->bits != 16) return kDevelopFailed;

  // LibRaw estimates the automatic multipliers during dcraw_process, so they can only be read
  // after it.
  if (settings.white_balance == kAutoWhiteBalance) {
    automatic_ = reading_from_multipliers(raw.imgdata.color.pre_mul, raw.imgdata.color.rgb_cam,
                                          raw.imgdata.idata.colors);
  }
  out.width = image->width;
  out.height = image->height;
  out.rgb.resize(std::size_t{out.width} * out.height * 3);
  const auto* samples = reinterpret_cast<const std::uint16_t*>(image->data);
  for (std::size_t i = 0; i < out.rgb.size(); ++i) out.rgb[i] = samples[i] / 65535.0f;
  return kOk;
}

Status RawImage::develop(const DevelopSettings& settings, std::uint32_t width, std::uint32_t height,
                         std::uint32_t bytes_per_sample, std::uint8_t* out) {
  Picture picture;
  if (Status s = process(settings, picture); s != kOk) return s;

  std::uint32_t preset = preset_kelvin(settings.white_balance);
  // Zero means the setting names no fixed temperature, and the balance LibRaw applied stands.
  if (preset != 0) {
    // Green is 1 in both lights, hence the middle gain of 1. With a shot light of 5000 K and a
    // preset of 6500 K, the shot light is the redder one, so the red gain exceeds 1 and the
    // picture gets warmer.
    auto shot = light_colour(as_shot_.kelvin), chosen = light_colour(preset);
    scale_channels(picture, {shot[0] / chosen[0], 1.0, shot[2] / chosen[2]});
  }
  if (settings.exposure != 0) {
    // One EV doubles the light: 1 gives a gain of 2, -1 gives 0.5.
    double gain = std::exp2(settings.exposure);
    scale_channels(picture, {gain, gain, gain});
  }
  reduce_noise(picture, noise_reduction_strength(settings.noise_reduction));
  // width and height describe the upright picture, so the turn comes before resampling. The blur
  // above still works on developed pixels, and the shadow lift below on the final ones.
  picture = resample(turn_upright(picture, turn_), width, height);
  lift_shadows(picture, d_lighting_strength(settings.active_d_lighting));
  encode(picture, picture_control_look(settings.picture_control), bytes_per_sample, out);
  return kOk;
}

// The first automatic query may run a whole development just for its multipliers. A preset reads
// as its own temperature with tint 0, and other settings read as shot.
Status RawImage::white_balance(const DevelopSettings& settings, WhiteBalanceReading& out) {
  if (settings.white_balance == kAutoWhiteBalance) {
    if (!automatic_) {
      Picture unused;
      if (Status s = process(settings, unused); s != kOk) return s;
    }
    out = *automatic_;
  } else if (std::uint32_t preset = preset_kelvin(settings.white_balance); preset != 0) {
    out = {static_cast<std::int32_t>(preset), 0};
  } else {
    out = as_shot_;
  }
  return kOk;
}

}  // namespace nkstandin
