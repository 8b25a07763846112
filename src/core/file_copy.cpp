#include "core/file_copy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/atomic_file.h"
#include "core/file_ops.h"
#include "core/os_error.h"

namespace quorvel::fs {

// Copies through the one atomic writer; the copy takes the source's
// permission bits and last-write time.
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
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(source.fd(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    if (n == 0) return copy.commit();
    QV_CHECK(copy.write(std::string_view(buffer, static_cast<std::size_t>(n))));
  }
}

}  // namespace quorvel::fs
