#pragma once
// An image's Nikon develop settings, turn, straightening and crop merged into
// the develop XML that its NKSC file carries as the property NineEdits.
// Settings without an NX Studio equivalent become warnings.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "nikon/sdk_launch.h"
#include "records/sidecar.h"

namespace quorvel::nikon {

struct NineEditsMerge {
  std::string nksc;
  std::vector<std::string> warnings;
};

// `record` is normalised; `size` is the image as displayed; `auto_white_balance`
// is given for the automatic white balance (4096).
Result<NineEditsMerge> nksc_merge_nine_edits(std::string_view nksc, const records::Sidecar& record,
                                             const std::optional<Dimensions>& size,
                                             const std::optional<AutoWhiteBalance>& auto_white_balance);

// The 57-byte white balance block of a preset code, or of the automatic one.
std::string white_balance_block(std::uint32_t code, std::uint32_t temperature, std::optional<double> tint);

}  // namespace quorvel::nikon
