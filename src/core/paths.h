#pragma once
// The system's own path rules. They differ from std::filesystem's on trailing
// slashes ("a/b/" has the file name "b"), "." components (ignored except at the
// start), names ending in a dot ("photo." has the extension "") and names whose
// only dot is the first character (".json" has no extension). Paths are bytes.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::paths {

// Components without separators; a leading "/" is the component "/"; "." is
// dropped except as the first component; ".." is kept.
std::vector<std::string_view> components(std::string_view path);

std::optional<std::string_view> file_name(std::string_view path);
std::optional<std::string_view> extension(std::string_view path);
std::optional<std::string_view> file_stem(std::string_view path);
// The path without its last component; none for "/" and "".
std::optional<std::string_view> parent(std::string_view path);

bool is_absolute(std::string_view path);
bool has_nul(std::string_view path);
// Why a path with a NUL byte is refused: the C library would end it there and
// act on a shorter path than the one given.
inline constexpr const char* kNulInPath = "a path cannot contain a NUL character";
// `child` appended with one separator; an absolute child replaces the base.
std::string join(std::string_view base, std::string_view child);

// Equal component sequences (repeated separators and "." ignored, exact bytes).
bool equal_components(std::string_view a, std::string_view b);
// True when `inner`'s components start with all of `outer`'s (equal paths too).
bool contains(std::string_view outer, std::string_view inner);

std::string ascii_lower(std::string_view text);
// The extension in lower case ASCII, "" when there is none.
std::string lower_extension(std::string_view path);

// The 22 camera-RAW extensions, compared case-insensitively.
bool is_raw_extension(std::string_view extension);
bool is_raw_path(std::string_view path);

}  // namespace quorvel::paths
