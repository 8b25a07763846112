#pragma once
// The EXIF container reading that the capture-time reader, the EXIF details and
// the EXIF index share: finding and parsing the EXIF block of a TIFF, JPEG, PNG,
// WebP or HEIF file. The library reads more families than these (CR3 and other
// ISO-media RAW files, for one); they are kept out by their first bytes so that
// such files sort by their modification time.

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

// The two directories of the primary image the details come from.
enum class ExifDirectory { ifd0, exif };

// One field as stored: its TIFF type, element count and value bytes, the
// numbers little-endian whatever the file's byte order.
struct ExifValue {
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::string bytes;
};

// The fields of a file's IFD0 and Exif IFD, looked up by tag number.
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

}  // namespace quorvel::browser
