#pragma once
// The colour profiles an exported file can carry: the sRGB profile of Little
// CMS and the one that ships with the Nikon SDK.

#include <lcms2.h>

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

// The ICC bytes of a profile Little CMS holds. Its creation date is a fixed
// one rather than the time of making, so that two exports of one picture give
// the same bytes. Every profile the program makes is written here.
Result<std::string> profile_bytes(cmsHPROFILE profile);

// Little CMS's built-in sRGB profile as ICC bytes (the same bytes every time).
Result<std::string> srgb_profile();

// The bytes of the SDK's sRGB profile; the missing-SDK text when the SDK
// folder is not known.
Result<std::string> nikon_srgb_profile();

}  // namespace quorvel::pipeline
