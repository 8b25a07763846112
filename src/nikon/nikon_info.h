#pragma once
// Which Nikon develop settings the SDK offers for one NEF/NRW file, asked of
// nefhost once per file version and kept for the last 32 files in memory.

#include <string>

#include "core/result.h"
#include "nikon/sdk_launch.h"

namespace quorvel::nikon {

inline constexpr std::size_t kNikonInfoCacheSize = 32;

Result<NikonInfo> query_nikon_info(const std::string& image_path);

// Hands the query to the pipeline's export check, which sits below this subsystem.
void install_nikon_info_query();

void forget_nikon_info_for_tests();
void poison_nikon_info_for_tests();

}  // namespace quorvel::nikon
