/*
 * Answers yes-or-no questions about a path with stat, which follows links; when stat fails for
 * whatever reason, denied access included, the answer is false.
 */
#include "records/path_checks.h"

#include <sys/stat.h>

#include "core/paths.h"

namespace quorvel::records {

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool is_folder(const std::string& path) {
  struct stat st;
  return !paths::has_nul(path) && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_file(const std::string& path) {
  struct stat st;
  return !paths::has_nul(path) && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace quorvel::records
