#pragma once
// Every picture of a NEF/NRW file that carries its Nikon develop settings is a
// render of nefhost kept as a PNG in the cache folder, so that the same file
// with the same settings is developed once. Requests run one at a time behind
// the process-wide Nikon SDK lock, cache hits included.

#include <cstdint>
#include <string>

#include "core/guarded.h"
#include "core/result.h"
#include "records/sidecar.h"

namespace quorvel::nikon {

// The one lock around renders and the automatic white balance of the NKSC export.
Guarded<int>& nikon_sdk_lock();

records::NikonDevelop sanitize_nikon_develop(records::NikonDevelop settings);

// "nikon-" + 16 hex digits + ".png"; last-write times as Windows file times.
std::string nikon_cache_key(const std::string& image_path, const records::NikonDevelop& sanitized,
                            std::uint64_t image_modified, std::uint64_t host_modified);

// The 16-bit flag wins over the preview flag.
Result<std::string> render_nikon_cached(const std::string& image_path, const records::NikonDevelop& settings,
                                        bool preview, bool sixteen_bit);

Result<std::string> run_nefhost_render(const std::string& sdk_dir, const std::string& image_path,
                                       const std::string& raw_output_path, const records::NikonDevelop& settings,
                                       bool preview, bool sixteen_bit, const std::string& cache_path);

// Makes the pipeline's Nikon renders go through render_nikon_cached.
void install_nikon_renderer();

}  // namespace quorvel::nikon
