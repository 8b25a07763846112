#include "pipeline/colour/lcms_library.h"

namespace quorvel::pipeline {

namespace {

// Filled once, before the first call through it (lcms_library opens it).
LcmsLibrary g_lcms{};

}  // namespace

Result<const LcmsLibrary*> lcms_library() {
  return open_library_table(g_lcms, kLcmsLibrary);
}

const LcmsLibrary& lcms() { return g_lcms; }

}  // namespace quorvel::pipeline
