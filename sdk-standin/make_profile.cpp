// Writes the stand-in's output profile: Little CMS's sRGB with a description
// that says it is not the camera maker's profile.

#include <lcms2.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.icm\n", argv[0]);
    return 2;
  }
  cmsHPROFILE profile = cmsCreate_sRGBProfile();
  cmsMLU* description = cmsMLUalloc(nullptr, 1);
  cmsMLU* copyright = cmsMLUalloc(nullptr, 1);
  bool ok = profile && description && copyright &&
            cmsMLUsetASCII(description, "en", "US", "sRGB (Quorvel stand-in for the camera maker's NKsRGB profile)") &&
            cmsMLUsetASCII(copyright, "en", "US", "No copyright, use freely") &&
            cmsWriteTag(profile, cmsSigProfileDescriptionTag, description) &&
            cmsWriteTag(profile, cmsSigCopyrightTag, copyright) && cmsSaveProfileToFile(profile, argv[1]);
  if (description) cmsMLUfree(description);
  if (copyright) cmsMLUfree(copyright);
  if (profile) cmsCloseProfile(profile);
  if (!ok) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
