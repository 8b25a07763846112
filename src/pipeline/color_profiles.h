#pragma once
// The colour profiles an exported file can carry (the sRGB profile of Little
// CMS and the one that ships with the Nikon SDK), and the final write of a
// re-encoded container over its target.

#include <cstdio>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quorvel::pipeline {

// Little CMS's own texts for an object it could not create and for empty data.
inline constexpr const char* kLcmsCannotCreate =
    "Could not create the object.\nThe reason is not known, but it's usually caused by wrong input parameters.";
inline constexpr const char* kLcmsEmptyData = "Requested data is empty or does not exist.";

// The profile path inside the Nikon SDK folder.
inline constexpr const char* kNikonProfileFile = "Profiles/NKsRGB.icm";

// Little CMS's built-in sRGB profile as ICC bytes (the same bytes every time).
Result<std::string> srgb_profile();

// The bytes of the SDK's sRGB profile; the missing-SDK text when the SDK
// folder is not known.
Result<std::string> nikon_srgb_profile();

// Writes the container to the open temporary file through an 8 KiB buffer,
// forces it to disk, closes it and renames it over the target. The file is
// closed on every path; removing the temporary file after a failure is the
// caller's task.
Status write_container_file(std::string_view container, std::FILE* temporary, const std::string& temporary_path,
                            const std::string& target);

}  // namespace quorvel::pipeline
