#pragma once
// One open RAW file, developed through LibRaw into linear sRGB and finished by
// the adjustments of picture.h.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "camera_offers.h"
#include "picture.h"
#include "status.h"
#include "white_balance.h"

class LibRaw;

namespace nkstandin {

struct DevelopSettings {
  std::uint32_t quality = 1;  // 1 full quality, 3 draft
  double exposure = 0;
  std::uint32_t white_balance = kAsShot;
  std::uint32_t picture_control = kAsShot;
  std::uint32_t noise_reduction = kAsShot;
  std::uint32_t active_d_lighting = kAsShot;
};

class RawImage {
 public:
  // Accepts only files LibRaw opens and reports as made by Nikon. Opened for
  // information, the picture keeps its stored orientation; otherwise it is
  // developed upright, as its EXIF orientation says it stands.
  static Status open(const std::string& path, bool for_info, std::unique_ptr<RawImage>& out);
  ~RawImage();

  const CameraOffers& offers() const { return offers_; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  // Reports another full size; developments are resampled to it.
  void pretend_full_size(std::uint32_t width, std::uint32_t height);

  // Exactly width × height × 3 × bytes_per_sample bytes into `out`.
  Status develop(const DevelopSettings& settings, std::uint32_t width, std::uint32_t height,
                 std::uint32_t bytes_per_sample, std::uint8_t* out);

  // The colour temperature and tint of the current white-balance setting.
  Status white_balance(const DevelopSettings& settings, WhiteBalanceReading& out);

 private:
  RawImage() = default;
  Status process(const DevelopSettings& settings, Picture& out);

  std::unique_ptr<LibRaw> raw_;
  CameraOffers offers_;
  int turn_ = 1;  // the EXIF orientation it is developed upright by (1: as stored)
  std::uint32_t width_ = 0, height_ = 0;
  bool unpacked_ = false;
  WhiteBalanceReading as_shot_{5000, 0};
  std::optional<WhiteBalanceReading> automatic_;
};

}  // namespace nkstandin
