#pragma once
// Files of the image cache: the file facts their keys depend on, and writing a
// cache file so that no reader ever sees it half written and no failure leaves
// anything behind.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/atomic_file.h"
#include "core/result.h"
#include "core/siphash.h"

namespace quorvel::pipeline {

struct FileFacts {
  std::uint64_t size = 0;
  // Last-write time in 100-nanosecond units since 1601-01-01 UTC.
  std::uint64_t modified = 0;
};

// Links followed; the system's error text on failure.
Result<FileFacts> read_file_facts(const std::string& path);
// Size, then last-write time, each 8 bytes little-endian.
void hash_file_facts(SipHasher13& hasher, const FileFacts& facts);

// The cache root, created with its missing parents (the system's error text).
Result<std::string> ready_cache_root();
// cache root / prefix + 16 hex digits + extension.
std::string cache_file_path(const std::string& root, std::string_view prefix, std::uint64_t digest,
                            std::string_view extension);

// Writes under a fresh temporary name beside the target (created exclusively,
// hidden, ending in ".tmp" so that pruning never takes it for a cache file),
// flushes it and renames it over the target. Any failure removes the temporary
// file and returns the system's error text.
Status write_cache_file(const std::string& target, std::string_view bytes);
// The same for a file that is quickly made again from its source (a RAW file's
// embedded preview): the disk is not waited for, the kernel writes it in its
// own time (fs::AtomicWriteOptions::unflushed).
Status write_cache_file_unwaited(const std::string& target, std::string_view bytes);
// Whether a cache file is there to be used: an empty one is what a crash
// leaves of a file whose bytes had not reached the disk yet, and is made again.
bool is_cache_hit(const std::string& target);
// The temporary file of such a cache file, for a caller that writes it in
// pieces and commits it.
Result<fs::AtomicFile> create_cache_file_unwaited(const std::string& target);

}  // namespace quorvel::pipeline
