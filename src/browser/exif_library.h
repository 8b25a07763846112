#pragma once
// The door between the browser and the EXIF library's reading side, which
// sits in the library's module (core/exiv2_library.h), opened when a file's
// EXIF is first read this way.

#include <optional>
#include <string>
#include <string_view>

#include "browser/exif_container.h"
#include "core/exiv2_library.h"
#include "core/file_ops.h"
#include "core/opened_library.h"
#include "core/result.h"

namespace quorvel::browser {

// The library's own texts, which the readers on both sides of the door give.
inline constexpr const char* kUnknownFormat = "unknown image format";
inline constexpr const char* kNoExif = "no Exif data";

}  // namespace quorvel::browser

// The entries, which the module alone defines and exports. The fields of an
// EXIF block (a TIFF structure, as a JPEG's APP1 segment carries it):
extern "C" __attribute__((visibility("default"))) quorvel::Result<quorvel::browser::ExifFields>
quorvel_exif_of_block(std::string_view block);
// The fields of the primary image of `file`, read as a file of `family`, or as
// whatever the library recognises by its content when there is none:
extern "C" __attribute__((visibility("default"))) quorvel::Result<quorvel::browser::ExifFields>
quorvel_exif_of_file(const quorvel::fs::ReadableFile& file, std::optional<quorvel::browser::ContainerFamily> family,
                     const std::string& path);

#define QV_EXIF_MODULE_FUNCTIONS(F) F(quorvel_exif_of_block) F(quorvel_exif_of_file)
namespace quorvel::browser {
QV_LIBRARY_TABLE(ExifModule, QV_EXIF_MODULE_FUNCTIONS);
}  // namespace quorvel::browser
