#pragma once
// What the edit records ask of a path before they touch it. Private to the edit
// records.

#include <string>

namespace quorvel::records {

// Anything at the path, links followed (a dangling link is nothing).
bool exists(const std::string& path);
// A folder, links followed; a path with a NUL byte is none.
bool is_folder(const std::string& path);
// A regular file, links followed; a path with a NUL byte is none.
bool is_regular_file(const std::string& path);

}  // namespace quorvel::records
