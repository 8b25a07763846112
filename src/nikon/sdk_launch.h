#pragma once
// The one way every Nikon operation reaches the maker's SDK: find the SDK
// folder, recognise a NEF/NRW file, and run nefhost once, turning its exit code
// and its one JSON line into a reply or a message.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace quorvel::nikon {

inline constexpr const char* kSdkMissing = "Nikon SDKが導入されていません。SDK対応版のアプリが必要です。";
inline constexpr const char* kNotNikonRaw = "Nikon RAW以外にはSDKを適用できません";
inline constexpr const char* kHostProgramName = "nefhost";

struct Dimensions {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Dimensions&) const = default;
};

struct NikonInfo {
  bool exposure = false;
  std::vector<std::uint32_t> picture_controls, white_balances, noise_reductions, active_d_lightings;
  bool operator==(const NikonInfo&) const = default;
};

struct AutoWhiteBalance {
  std::uint32_t color_temperature = 0;  // kelvin
  double tint = 0;
};

// The registered SDK folder when nefhost is a regular file in it; looks again
// on every call.
Result<std::string> find_nikon_sdk_dir();
std::string host_program_path(const std::string& sdk_dir);
// Position 4 of every nefhost run.
std::string sdk_profile_path(const std::string& sdk_dir);

// Runs nefhost in the SDK folder with positions 1 onwards and answers the last
// line of its output that starts with "{", parsed as a JSON object.
Result<Json> run_nefhost_line(const std::string& sdk_dir, const std::vector<std::string>& arguments);

// The reply records; every listed member is required, others are ignored.
Result<Dimensions> dimensions_from_line(const Json& line);
Result<NikonInfo> nikon_info_from_line(const Json& line);
Result<AutoWhiteBalance> auto_white_balance_from_line(const Json& line);

template <class Reply>
Result<Reply> run_nefhost(const std::string& sdk_dir, const std::vector<std::string>& arguments,
                          Result<Reply> (*read)(const Json&)) {
  const Json line = QV_TRY(run_nefhost_line(sdk_dir, arguments));
  return read(line);
}

Json nikon_info_json(const NikonInfo& info);

}  // namespace quorvel::nikon
