#pragma once
// The EXIF container reader behind the capture-time reader, for the container
// families whose EXIF block the system reads: JPEG, PNG, WebP and HEIF. The
// library reads more families than these (CR3 and other ISO-media RAW files,
// for one); they are kept out by their first bytes so that such files sort by
// their modification time.

#include <array>
#include <optional>
#include <string>

namespace quorvel::browser {

enum class ContainerFamily { jpeg, png, webp, heif };

// From the file's first bytes; none for every other file.
std::optional<ContainerFamily> container_family(int fd);

// The raw bytes of DateTimeOriginal, DateTimeDigitized and DateTime of the
// primary image, each when present as ASCII with at least one byte. All empty
// when the file cannot be read or has no EXIF block.
std::array<std::optional<std::string>, 3> read_container_dates(const std::string& path, ContainerFamily family);

}  // namespace quorvel::browser
