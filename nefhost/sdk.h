#pragma once
// The binding to the maker's image SDK: loading the library, the selectors and
// parameter ids, the session of one RAW file and the clean-up after a failure.

#include <cstdint>
#include <string>
#include <string_view>

#include "records.h"

namespace nefhost {

// The library is looked for beside the nefhost executable first.
inline constexpr char kSdkLibraryName[] = "libNkImgSDK.so";
inline constexpr char kSdkEntryName[] = "Nkfl_Entry";

namespace selector {
inline constexpr std::uint32_t kInitialise = 1;
inline constexpr std::uint32_t kShutdown = 2;
inline constexpr std::uint32_t kOpen = 3;
inline constexpr std::uint32_t kClose = 4;
inline constexpr std::uint32_t kCapabilities = 16;
inline constexpr std::uint32_t kReadImageInfo = 17;
inline constexpr std::uint32_t kDevelop = 18;
inline constexpr std::uint32_t kWhiteBalancePreset = 24;
inline constexpr std::uint32_t kPictureControlList = 128;
inline constexpr std::uint32_t kSetParameter = 272;
inline constexpr std::uint32_t kWriteImageInfo = 273;
inline constexpr std::uint32_t kOutputProfile = 279;
inline constexpr std::uint32_t kGetParameter = 528;
}  // namespace selector

namespace param {
inline constexpr std::uint32_t kAsShot = 1;
inline constexpr std::uint32_t kQuality = 2;
inline constexpr std::uint32_t kExposure = 4;
inline constexpr std::uint32_t kWhiteBalance = 8;
inline constexpr std::uint32_t kTint = 16;
inline constexpr std::uint32_t kNoiseReduction = 32;
inline constexpr std::uint32_t kPictureControl = 64;
inline constexpr std::uint32_t kActiveDLighting = 8192;
}  // namespace param

namespace capability {
inline constexpr std::uint32_t kQuality = 0x2;
inline constexpr std::uint32_t kExposure = 0x4;
inline constexpr std::uint32_t kWhiteBalance = 0x8;
inline constexpr std::uint32_t kNoiseReduction = 0x20;
inline constexpr std::uint32_t kPictureControl = 0x40;
inline constexpr std::uint32_t kActiveDLighting = 0x2000;
}  // namespace capability

inline constexpr std::uint32_t kAsShotCode = 1;
inline constexpr std::uint32_t kAutoWhiteBalanceCode = 4096;
inline constexpr std::uint32_t kColourFormatRgb = 32;

// Image-info record fields (selectors 17 and 273).
using ImageInfo = Record<40>;
namespace info_field {
inline constexpr std::size_t kWidth = 12;
inline constexpr std::size_t kHeight = 16;
inline constexpr std::size_t kBytesPerSample = 20;
inline constexpr std::size_t kColourFormat = 24;
}  // namespace info_field

// A non-zero status ends the run with "<step> (SDK code <status as unsigned>)".
void check_sdk_status(std::int32_t status, std::string_view step);

class Sdk {
 public:
  using EntryPoint = std::int32_t (*)(std::uint32_t selector, void* record);

  // Loads the library and its entry point; the library stays loaded until exit.
  void load();

  // Initialises the SDK, opens the RAW file, resets it to as shot and reads
  // the capability flags.
  void start(std::string raw_path, std::string_view profile_path, bool for_info);

  // Closes the RAW file and shuts the SDK down, reporting their statuses.
  void finish();

  // After a failure: closes an open RAW file and shuts an initialised SDK
  // down, ignoring their statuses.
  void clean_up() noexcept;

  std::uint32_t capabilities() const { return capabilities_; }
  std::uint32_t image_handle() const { return image_handle_; }

  std::int32_t call(std::uint32_t selector, void* record) const { return entry_(selector, record); }

  // Selector 272 (set) or 528 (get) of parameter `id` with a value record.
  template <std::size_t Size>
  std::int32_t param_call(std::uint32_t selector, std::uint32_t id, Record<Size>& value) const {
    value.put_u32(0, static_cast<std::uint32_t>(Size));
    Record<24> parameter;
    parameter.put_u32(4, image_handle_);
    parameter.put_u32(8, id);
    parameter.put_ptr(16, value.data());
    return call(selector, parameter.data());
  }

  // An 8-byte value record holding one code at offset 4.
  std::int32_t set_code(std::uint32_t id, std::uint32_t code) const;

  void apply_shot_settings() const;
  std::int32_t set_white_balance(std::uint32_t code) const;
  std::int32_t set_noise_reduction(std::uint32_t code) const { return set_code(param::kNoiseReduction, code); }
  std::int32_t set_active_d_lighting(std::uint32_t code) const { return set_code(param::kActiveDLighting, code); }

  ImageInfo read_image_info(std::string_view step) const;
  void write_image_info(ImageInfo& info, std::string_view step) const;

 private:
  EntryPoint entry_ = nullptr;
  std::uint32_t image_handle_ = 0;
  bool initialised_ = false;
  std::uint32_t capabilities_ = 0;
  std::string raw_path_;  // the open record points into it
  Record<32> open_record_;
};

}  // namespace nefhost
