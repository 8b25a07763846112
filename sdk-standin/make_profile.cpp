// Writes the stand-in's output profile: Little CMS's sRGB with a description
// that says it is not the camera maker's profile. Its creation time is
// SOURCE_DATE_EPOCH's when that is set, so that a package built twice from one
// commit holds the same profile.

#include <lcms2.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

// The header's creation time: six big-endian 16-bit numbers (year, month, day, hour, minute,
// second, UTC) from byte 24 on.
void set_creation_time(std::vector<unsigned char>& icc, std::time_t when) {
  std::tm utc{};
  if (icc.size() < 36 || !::gmtime_r(&when, &utc)) return;
  const int fields[] = {utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec};
  for (int i = 0; i < 6; ++i) {
    icc[24 + 2 * i] = static_cast<unsigned char>(fields[i] >> 8);
    icc[25 + 2 * i] = static_cast<unsigned char>(fields[i] & 0xff);
  }
}

bool save(cmsHPROFILE profile, const char* path) {
  cmsUInt32Number size = 0;
  if (!cmsSaveProfileToMem(profile, nullptr, &size)) return false;
  std::vector<unsigned char> icc(size);
  if (!cmsSaveProfileToMem(profile, icc.data(), &size)) return false;
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch && *epoch)
    set_creation_time(icc, static_cast<std::time_t>(std::strtoll(epoch, nullptr, 10)));
  std::FILE* out = std::fopen(path, "wb");
  if (!out) return false;
  const bool written = std::fwrite(icc.data(), 1, icc.size(), out) == icc.size();
  return std::fclose(out) == 0 && written;
}

}  // namespace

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
            cmsWriteTag(profile, cmsSigCopyrightTag, copyright) && save(profile, argv[1]);
  if (description) cmsMLUfree(description);
  if (copyright) cmsMLUfree(copyright);
  if (profile) cmsCloseProfile(profile);
  if (!ok) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
