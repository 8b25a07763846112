#pragma once
// Edited previews as PNG files in the cache, so that the viewer can show a
// RAW file, or any file that needs decoding, as it looks with its edits. Both
// are caches named by a content key over the source and the edit values: an
// existing file is returned at once, a new one appears only complete.

#include <optional>
#include <string>

#include "core/result.h"
#include "records/sidecar.h"
#include "shell/cache_root.h"

namespace quorvel::pipeline {

// A generic RAW file's LibRaw development with the tone adjustments and the
// transform rendered onto it, as 8-bit RGB ("generic-preview-" + key ".png"
// beside the development). The cache is pruned after every call. The last
// decoded development stays in memory, so that another edit of the same file
// renders without decoding it again.
Result<std::string> develop_generic_preview(const std::string& image_path, const records::Develop& develop,
                                            const std::optional<records::Transform>& transform,
                                            const shell::CacheConfig& config);

// Only the transform rendered onto a displayable file, in the file's own
// layout (RGBA after a free rotation: the corners stay transparent), as
// "transformed-" + key ".png" in the cache root. The file's EXIF orientation
// is applied first, so the transform acts on the picture as shown. An
// identity transform returns the source path itself. Calls run one at a time.
Result<std::string> render_transformed_preview(const std::string& source_path, const records::Transform& transform);

// Tests: forget the development kept in memory.
void forget_development_memo_for_tests();

}  // namespace quorvel::pipeline
