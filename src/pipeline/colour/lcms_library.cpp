#include "pipeline/colour/lcms_library.h"

namespace quorvel::pipeline {

namespace {

// Filled once, before the first call through it (lcms_library opens it).
LcmsLibrary g_lcms{};

}  // namespace

Result<const LcmsLibrary*> lcms_library() {
  QV_CHECK(open_library_once(g_lcms, kLcmsLibrary));
  return &g_lcms;
}

const LcmsLibrary& lcms() { return g_lcms; }

}  // namespace quorvel::pipeline
