#pragma once
// The colour profiles the program makes or carries: the sRGB profile of
// Little CMS, the Display P3 profile of HEIF sources and the one that ships
// with the Nikon SDK.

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

// Display P3 (D65 white, the P3 primaries) with the sRGB decoding curve as one
// table of 4,096 entries for all three channels: the profile of a HEIF
// picture that declares P3 primaries with the sRGB transfer.
Result<std::string> display_p3_profile();

// The bytes of the SDK's sRGB profile; the missing-SDK text when the SDK
// folder is not known.
Result<std::string> nikon_srgb_profile();

}  // namespace quorvel::pipeline
