#include "records/file_copy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/atomic_file.h"
#include "core/file_ops.h"
#include "core/os_error.h"

namespace quorvel::records {

namespace {

// Copies through the one atomic writer, so that a copy cut short is never
// found under the final name; the copy takes the source's permission bits and
// last-write time.
Status copy_file(const std::string& from, const std::string& to, bool replace) {
  if (int e = fs::injected_fault(fs::Op::copy, from)) return fail(os_error_text(e));
  fs::ReadableFile source = QV_TRY(fs::ReadableFile::open(from));
  struct stat st;
  if (::fstat(source.fd(), &st) != 0) return fail(last_os_error_text());
  fs::AtomicWriteOptions copying;
  copying.mode = st.st_mode & 07777;
  copying.mode_and_times_from = st;
  copying.never_replace = !replace;
  fs::AtomicFile copy = QV_TRY(fs::AtomicFile::create(to, copying));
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

}  // namespace

Status copy_file_new(const std::string& from, const std::string& to) {
  if (fs::exists(to)) return fail(os_error_text(EEXIST));
  return copy_file(from, to, /*replace=*/false);
}

Status copy_file_replacing(const std::string& from, const std::string& to) {
  return copy_file(from, to, /*replace=*/true);
}

}  // namespace quorvel::records
