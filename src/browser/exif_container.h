#pragma once
// The one place that reads EXIF through the EXIF library, which knows far more
// containers and fields than the program's own reader: the details panel, its
// index, the capture time of files that are not TIFF-structured, and time/GPS
// grouping. Orientation, the EXIF rewrite of exports, the capture time of TIFF
// and TIFF-based RAW files and the AF point use the program's own reader
// (src/container: exif.h, tiff_walk.h, exif_orientation.h).
//
// For the browser, the families below are found by their first bytes; the
// library reads more (CR3 and other ISO-media RAW files, for one), which are
// kept out so that such files sort by their modification time.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/file_ops.h"
#include "core/result.h"

namespace quorvel::browser {

enum class ContainerFamily { tiff, jpeg, png, webp, heif };

// From the file's first bytes; none for every other file.
std::optional<ContainerFamily> container_family(int fd);

// The directories of the primary image: the details come from the first two,
// the GPS position from the third.
enum class ExifDirectory { ifd0, exif, gps };

// One field as stored: its TIFF type, element count and value bytes, the
// numbers little-endian whatever the file's byte order.
struct ExifValue {
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::string bytes;
};

// The fields of a file's IFD0, Exif and GPS IFDs, looked up by tag number.
class ExifFields {
 public:
  struct Entry {
    ExifDirectory directory;
    std::uint16_t tag;
    ExifValue value;
  };
  explicit ExifFields(std::vector<Entry> entries) : entries_(std::move(entries)) {}
  const ExifValue* find(std::uint16_t tag, ExifDirectory directory) const;

 private:
  std::vector<Entry> entries_;
};

// The EXIF fields of the primary image of `file`, read through the file itself
// (never reopened by its path, which names the file only in messages). Fails
// when the block is missing or damaged. In a JPEG file only the segment
// headers are read up to the EXIF segment: other segments (ICC profiles of
// many megabytes among them) are skipped, not read.
Result<ExifFields> read_exif_block(const fs::ReadableFile& file, ContainerFamily family, const std::string& path);
// The same for any file the library recognises by its content, its RAW
// formats among them (time/GPS grouping).
Result<ExifFields> read_any_exif_block(const fs::ReadableFile& file, const std::string& path);

}  // namespace quorvel::browser
