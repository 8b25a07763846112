/*
 * Turns one stat() call into the size and write time by which a cached value is checked; a failed
 * call gives no stamp at all.
 */
#include "browser/file_stamp.h"

#include <sys/stat.h>

namespace quorvel::browser {

std::optional<FileStamp> read_file_stamp(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  FileStamp stamp;
  stamp.size = static_cast<std::uint64_t>(st.st_size);
  if (st.st_mtim.tv_sec >= 0)
    stamp.modified = {{static_cast<std::uint64_t>(st.st_mtim.tv_sec), static_cast<std::uint32_t>(st.st_mtim.tv_nsec)}};
  return stamp;
}

}  // namespace quorvel::browser
