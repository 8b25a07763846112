#pragma once
// Copying files for the edit records' own operations (backups, transfers).
// Private to the edit records.

#include <string>

#include "core/result.h"

namespace quorvel::records {

// Copies the bytes, permission bits and last-write time of `from` into a new
// file `to`; fails with the EEXIST text when `to` exists, so nothing is ever
// overwritten. The copy is written under a temporary name and renamed into
// place, so that a copy cut short is never found under the final name.
Status copy_file_new(const std::string& from, const std::string& to);

// Copies `from` over `to`, replacing it in one rename.
Status copy_file_replacing(const std::string& from, const std::string& to);

}  // namespace quorvel::records
