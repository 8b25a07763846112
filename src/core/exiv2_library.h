#pragma once
// The metadata library (exiv2) builds and relocates its tables of every known
// tag as it loads, which was a fifth of the start-up of every command, and
// most commands never use it. So the library and all the code that calls it
// (the browser's EXIF reader, browser/exif_library.h; the records' XMP merge,
// records/xmp_library.h) sit in one module, opened on first need
// (shell/modules.h) and never closed.
//
// The library has process-wide settings: its log output, its XMP toolkit
// (initialised once, with a lock so threads may parse packets at the same
// time) and its ISO-media support (needed for HEIF). Every user in the module
// prepares it through here so that the first caller cannot set it up
// differently.

namespace quorvel {

inline constexpr const char* kExiv2Module = "libquorvel-exiv2.so";

void prepare_exiv2();

}  // namespace quorvel
