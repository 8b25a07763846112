#pragma once
// The export check asks whether the Nikon SDK can read a NEF/NRW file. The
// Nikon subsystem sits above the pipeline, so it installs its information
// query here at start-up; until it does, every query fails with the text a
// missing SDK gives.

#include <functional>
#include <string>

#include "core/result.h"

namespace quorvel::pipeline {

// (NEF/NRW path) -> done when the SDK answered the file's Nikon information
// (cached or fresh), else the query's message.
using NikonInfoQuery = std::function<Status(const std::string& path)>;

void set_nikon_info_query(NikonInfoQuery query);

Status query_nikon_info_for_export(const std::string& path);

}  // namespace quorvel::pipeline
