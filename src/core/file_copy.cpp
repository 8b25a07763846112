#include "core/file_copy.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <limits>

#include "core/atomic_file.h"
#include "core/file_ops.h"
#include "core/os_error.h"

namespace quorvel::fs {

// Copies through the one atomic writer, in the kernel where it can; the copy
// takes the source's permission bits and last-write time.
Status copy_file(const std::string& from, const std::string& to, const CopyOptions& options) {
  if (!options.replace && exists(to)) return fail(os_error_text(EEXIST));
  if (int e = injected_fault(Op::copy, from)) return fail(os_error_text(e));
  ReadableFile source = QV_TRY(ReadableFile::open(from));
  struct stat st;
  if (::fstat(source.fd(), &st) != 0) return fail(last_os_error_text());
  AtomicWriteOptions copying;
  copying.temporary_path = options.temporary_path;
  copying.mode = st.st_mode & 07777;
  copying.mode_and_times_from = st;
  copying.never_replace = !options.replace;
  AtomicFile copy = QV_TRY(AtomicFile::create(to, copying));
  // Up to the end of the file, however long it is by now.
  QV_CHECK(copy.copy_from(source.fd(), 0, std::numeric_limits<std::uint64_t>::max()));
  return copy.commit();
}

}  // namespace quorvel::fs
