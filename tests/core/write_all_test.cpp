#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <utility>

#include "core/atomic_file.h"
#include "core/os_error.h"

namespace quorvel::fs {
namespace {

struct SocketPair {
  int writer = -1, reader = -1;
  SocketPair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) writer = fds[0], reader = fds[1];
  }
  ~SocketPair() {
    if (writer >= 0) ::close(writer);
    if (reader >= 0) ::close(reader);
  }
};

std::string read_until_closed(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

// A non-blocking socket with a small buffer takes a few kilobytes per call and
// says "try again" when full: every byte must still arrive, in order.
TEST(WriteAll, ShortWritesAreContinuedUntilEveryByteIsOut) {
  SocketPair pair;
  ASSERT_GE(pair.writer, 0);
  const int small = 4096;
  ASSERT_EQ(::setsockopt(pair.writer, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  ASSERT_EQ(::fcntl(pair.writer, F_SETFL, O_NONBLOCK), 0);
  std::string sent(3 * (std::size_t(1) << 20) + 17, '\0');
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 31 + i / 4099);
  std::string received;
  std::thread reader([&] { received = read_until_closed(pair.reader); });
  const Status written = write_all(pair.writer, sent, 10000);
  ::shutdown(pair.writer, SHUT_WR);
  reader.join();
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_TRUE(received == sent);
}

// A peer that went away is a failure with the system's text, not a signal
// that ends the program; so is a descriptor that is not open.
TEST(WriteAll, FailuresCarryTheSystemsText) {
  SocketPair pair;
  ASSERT_GE(pair.writer, 0);
  ::close(std::exchange(pair.reader, -1));
  const Status gone = write_all(pair.writer, "ok");
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error(), os_error_text(EPIPE));
  const Status closed = write_all(-1, "ok");
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.error(), os_error_text(EBADF));
}

// A peer that takes nothing fails the write after the wait, with the timed-out text.
TEST(WriteAll, AStalledPeerTimesOut) {
  SocketPair pair;
  ASSERT_GE(pair.writer, 0);
  ASSERT_EQ(::fcntl(pair.writer, F_SETFL, O_NONBLOCK), 0);
  const Status stalled = write_all(pair.writer, std::string(std::size_t(8) << 20, 'x'), 50);
  ASSERT_FALSE(stalled.ok());
  EXPECT_EQ(stalled.error(), os_error_text(ETIMEDOUT));
}

}  // namespace
}  // namespace quorvel::fs
