#pragma once
// What a cached value of a file depends on: its size and last-write time.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace quorvel::browser {

struct FileStamp {
  std::uint64_t size = 0;
  // Seconds and nanoseconds since 1970-01-01 UTC; none for earlier times.
  std::optional<std::pair<std::uint64_t, std::uint32_t>> modified;

  bool operator==(const FileStamp&) const = default;
};

// Links followed; none when the metadata cannot be read.
std::optional<FileStamp> read_file_stamp(const std::string& path);

}  // namespace quorvel::browser
