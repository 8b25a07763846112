#pragma once
// Writing an image's edits into the JPEG, PNG or WebP file itself: the one
// operation that changes a user's pixels. It is one step for the file: the
// upright, edited picture is encoded and, for JPEG, given the file's metadata
// in memory, and only a complete file replaces the image, by one rename that
// keeps its permission bits and owner and writes through a symbolic link. The
// edits then live in the pixels, so the image's record forgets them.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"
#include "records/sidecar.h"

namespace quorvel::pipeline {

Status overwrite_image_file(const std::string& image_path, const records::Sidecar& sidecar);

struct MetadataCopyFlags {
  bool skip_exif = false;
  bool skip_xmp_iptc = false;
  bool skip_icc = false;
};

// The encoded JPEG `target`, an upright picture of `width` × `height`, with
// the EXIF, XMP, ICC and IPTC segments of the JPEG `source` in place of its
// own, as the flags allow; the EXIF rewritten to describe the new picture;
// `target` unchanged when the source has none of them.
Result<std::string> copy_jpeg_metadata(std::string_view source, std::string_view target, std::uint32_t width,
                                       std::uint32_t height, const MetadataCopyFlags& flags);

}  // namespace quorvel::pipeline
