/*
 * Copies a file so that the final name never shows a half-written copy: the data goes into a
 * temporary beside the target, is flushed to disk, and is then renamed into place. Both entry
 * points share this path and pass the rename that decides what happens to an existing target. A
 * failed write or rename unlinks the temporary again.
 */
#include "records/file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/file_ops.h"
#include "core/os_error.h"

namespace quorvel::records {

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

Status copy_bytes(int in, int out) {
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    if (n == 0) return {};
    // write may take fewer bytes than offered: if it accepts 4096 of 65536, the next round offers
    // the remaining 61440 from where it stopped.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return fail(last_os_error_text());
      }
      done += w;
    }
  }
}

// Copies into a file `to` that must not exist yet; a partly written copy is
// removed.
Status copy_into_new_file(const std::string& from, const std::string& to) {
  if (int e = fs::injected_fault(fs::Op::copy, from)) return fail(os_error_text(e));
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return fail(last_os_error_text());
  struct stat st;
  if (::fstat(in.get(), &st) != 0) return fail(last_os_error_text());
  // The umask can strip bits from this mode, hence the fchmod below: a 0666 source under umask 022
  // is created as 0644 and then set to 0666.
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777));
  if (out.get() < 0) return fail(last_os_error_text());
  // Takes a ready Failure because close and unlink can change errno.
  auto abandon = [&](Failure failure) -> Status {
    ::close(out.release());
    ::unlink(to.c_str());
    return failure;
  };
  if (Status copied = copy_bytes(in.get(), out.get()); !copied) return abandon(std::move(copied).failure());
  (void)::fchmod(out.get(), st.st_mode & 07777);
  // Set after the last write, which would move the modification time again.
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  (void)::futimens(out.get(), times);
  if (::fsync(out.get()) != 0) return abandon(fail(last_os_error_text()));
  // Released first, so that the destructor does not close the descriptor a second time.
  if (::close(out.release()) != 0) {
    Failure failure = fail(last_os_error_text());
    ::unlink(to.c_str());
    return failure;
  }
  return {};
}

// Copies through a temporary beside `to` and moves it into place with
// `place`, so that a copy cut short by a crash is never found under the
// final name.
template <class Place>
Status copy_through_temporary(const std::string& from, const std::string& to, Place place) {
  const std::string temporary = fs::unique_temporary_path(to);
  QV_CHECK(copy_into_new_file(from, temporary));
  if (Status placed = place(temporary, to); !placed) {
    ::unlink(temporary.c_str());
    return placed;
  }
  return {};
}

}  // namespace

Status copy_file_new(const std::string& from, const std::string& to) {
  // Spares a pointless copy; a target that appears meanwhile is left to the rename.
  if (fs::exists(to)) return fail(os_error_text(EEXIST));
  return copy_through_temporary(from, to, fs::rename_noreplace);
}

Status copy_file_replacing(const std::string& from, const std::string& to) {
  return copy_through_temporary(from, to, fs::rename);
}

}  // namespace quorvel::records
