#pragma once
// Little CMS, opened on the first colour work rather than linked
// (opened_library.h): most commands convert, embed or check no colour profile.

#include <lcms2.h>

#include "core/opened_library.h"
#include "core/result.h"

namespace quorvel::pipeline {

#define QV_LCMS_FUNCTIONS(F)                                                                                 \
  F(cmsBuildGamma) F(cmsBuildParametricToneCurve) F(cmsBuildTabulatedToneCurveFloat) F(cmsCloseProfile)        \
  F(cmsCreateRGBProfile) F(cmsCreateTransform) F(cmsCreate_sRGBProfile) F(cmsDeleteTransform) F(cmsDoTransform) \
  F(cmsFreeToneCurve) F(cmsGetColorSpace) F(cmsMLUalloc) F(cmsMLUfree) F(cmsMLUsetASCII)                        \
  F(cmsOpenProfileFromMem) F(cmsSaveProfileToMem) F(cmsWriteTag)
QV_LIBRARY_TABLE(LcmsLibrary, QV_LCMS_FUNCTIONS);

// The library's soname: the package depends on it by name, as no link does.
inline constexpr const char* kLcmsLibrary = "liblcms2.so.2";

// The opened library, or why it cannot be opened.
Result<const LcmsLibrary*> lcms_library();
// The opened library, wherever a Little CMS object exists (whatever made the
// object opened it first).
const LcmsLibrary& lcms();

}  // namespace quorvel::pipeline
