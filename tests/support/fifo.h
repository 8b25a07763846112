#pragma once
// Calling a reader with a FIFO named like an image: the answer, or none when the
// reader is still waiting for a writer after `limit`. A reader left waiting is
// released by opening the FIFO for writing (as often as it opens it again), so
// that the test can end.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>

namespace quorvel::testing {

template <class Read>
auto answer_within(const std::string& fifo, std::chrono::milliseconds limit, Read read)
    -> std::optional<decltype(read())> {
  auto reply = std::async(std::launch::async, read);
  if (reply.wait_for(limit) == std::future_status::ready) return reply.get();
  while (reply.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
  }
  (void)reply.get();
  return std::nullopt;
}

}  // namespace quorvel::testing
