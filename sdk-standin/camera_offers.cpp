#include "camera_offers.h"

#include <algorithm>

namespace nkstandin {

CameraOffers offers_for_model(std::string_view model) {
  constexpr std::uint32_t kAll = capability::kQuality | capability::kExposure | capability::kWhiteBalance |
                                 capability::kNoiseReduction | capability::kPictureControl |
                                 capability::kActiveDLighting;
  if (model.find("COOLPIX") != std::string_view::npos) {
    return {kAll, {4096, 256, 512, 1280}, {0, 2}, {2, 3, 4, 5}, {1, 2, 3, 4, 5, 6}};
  }
  return {kAll,
          {4096, 256, 512, 514, 513, 1280},
          {0, 4, 2, 3},
          {2, 3, 4, 5, 6, 7},
          {1, 2, 3, 4, 5, 6, 7, 1158, 1223, 1171}};
}

bool offers(const std::vector<std::uint32_t>& codes, std::uint32_t code) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

std::uint32_t preset_kelvin(std::uint32_t code) {
  switch (code) {
    case 256: return 3000;   // incandescent
    case 512: return 5200;   // direct sunlight
    case 514: return 6000;   // cloudy
    case 513: return 8000;   // shade
    case 1280: return 5400;  // flash
    default: return 0;
  }
}

}  // namespace nkstandin
