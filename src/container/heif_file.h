#pragma once
// A HEIF or AVIF file as libheif opens it: the primary image's handle, and the
// EXIF block stored beside it. The decoder and the container-EXIF reader both
// start here.

#include <libheif/heif.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"

namespace quorvel::pipeline {

struct HeifContextDeleter {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HeifHandleDeleter {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
using HeifContext = std::unique_ptr<heif_context, HeifContextDeleter>;
using HeifHandle = std::unique_ptr<heif_image_handle, HeifHandleDeleter>;

Failure heif_failure(const heif_error& e);

// The context reads from `bytes` without copying; they must outlive it.
Result<std::pair<HeifContext, HeifHandle>> open_heif_primary(std::string_view bytes);

// The TIFF-structured EXIF block of the primary image, when there is one.
std::optional<std::string> heif_exif(std::string_view bytes);

}  // namespace quorvel::pipeline
