#pragma once
// The one copy of a file's bytes the program makes (backups, transfers, a
// moved cache).

#include <string>

#include "core/result.h"

namespace quorvel::fs {

struct CopyOptions {
  // Replaces what is at the destination in one rename; without it the copy
  // fails with the EEXIST text when the destination exists, so nothing is
  // ever overwritten.
  bool replace = false;
  // A fixed temporary name to copy under (truncated); empty: a unique hidden
  // name beside the destination.
  std::string temporary_path;
};

// Copies the bytes, permission bits and last-write time of `from` into `to`.
// The copy is written under a temporary name, forced to disk and renamed into
// place, so that a copy cut short is never found under the final name.
Status copy_file(const std::string& from, const std::string& to, const CopyOptions& options = {});

}  // namespace quorvel::fs
