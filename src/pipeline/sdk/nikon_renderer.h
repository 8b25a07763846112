#pragma once
// NEF and NRW files are developed by the maker's SDK, which the Nikon subsystem reaches through
// nefhost. That subsystem sits above the pipeline, so it installs its render function here at
// start-up; until it does (tests of the pipeline alone), every Nikon render fails with the text a
// missing SDK gives.

#include <functional>
#include <string>

#include "core/result.h"
#include "records/sidecar.h"

namespace quorvel::pipeline {

inline constexpr const char* kNikonSdkMissing = "Nikon SDKが導入されていません。SDK対応版のアプリが必要です。";

// (NEF/NRW path, settings, preview size, 16 bits per sample) -> path of a cached PNG render,
// upright as the file's EXIF orientation says the picture stands.
using NikonRenderer =
    std::function<Result<std::string>(const std::string& path, const records::NikonDevelop& settings, bool preview, bool sixteen_bit)>;

void set_nikon_renderer(NikonRenderer renderer);

Result<std::string> render_nikon_cached(const std::string& path, const records::NikonDevelop& settings, bool preview,
                                        bool sixteen_bit);

}  // namespace quorvel::pipeline
