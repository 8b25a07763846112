#pragma once
// The door between the RAW room and LibRaw's entry (native/libraw_entry.h),
// which sits with LibRaw and its OpenMP runtime in a module of its own: a
// process that links them maps and starts them before any work, and most
// never call them (the embedded preview of a RAW file is read without them).
// The module is opened on the first call that needs LibRaw (shell/modules.h)
// and never closed.

#include "core/opened_library.h"
#include "core/result.h"
#include "libraw_entry.h"

namespace quorvel::pipeline {

// The AddressSanitizer twins of the pipeline name the module's twin
// (native/CMakeLists.txt).
#ifdef QUORVEL_LIBRAW_MODULE
inline constexpr const char* kLibrawModule = QUORVEL_LIBRAW_MODULE;
#else
inline constexpr const char* kLibrawModule = "libquorvel-libraw.so";
#endif

}  // namespace quorvel::pipeline

#define QV_LIBRAW_MODULE_FUNCTIONS(F)                                        \
  F(libraw_develop) F(libraw_free_developed_image) F(libraw_library_version) \
  F(libraw_read_orientation) F(libraw_read_sensor_data) F(libraw_free_sensor_data)
namespace quorvel::pipeline {
QV_LIBRARY_TABLE(LibrawModule, QV_LIBRAW_MODULE_FUNCTIONS);

// The module's entries, opened on the first call; the opener's failure when
// the module cannot be opened.
const Result<LibrawModule>& libraw_module();
}  // namespace quorvel::pipeline
