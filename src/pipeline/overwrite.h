#pragma once
// Writing an image's edits into the JPEG, PNG or WebP file itself: the one
// operation that changes a user's pixels. The file is replaced only by the
// final rename of a complete temporary file beside it.

#include <string>

#include "core/result.h"
#include "records/sidecar.h"

namespace quorvel::pipeline {

Status overwrite_image_file(const std::string& image_path, const records::Sidecar& sidecar);

struct MetadataCopyFlags {
  bool skip_exif = false;
  bool skip_xmp_iptc = false;
  bool skip_icc = false;
  bool reset_orientation = false;
};

// Moves the EXIF, XMP, ICC and IPTC segments of one JPEG file into another,
// replacing the target's own; does nothing unless both are .jpg or .jpeg.
Status copy_jpeg_metadata(const std::string& source, const std::string& target, const MetadataCopyFlags& flags);

// photo.JPG -> photo.__obout.jpg beside it.
std::string overwrite_temp_path(const std::string& image_path, const std::string& lower_extension);

// Deletes the temporary file (ignoring a failure) and gives the error back.
Failure discard_temp_output(const std::string& temporary, Failure error);

}  // namespace quorvel::pipeline
