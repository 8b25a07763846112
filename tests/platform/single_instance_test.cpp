#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/gtk/single_instance.h"
#include "support/temp_dir.h"

namespace quorvel::platform {
namespace {

// Answers one hand-over on the running instance's socket.
std::optional<HandOver> serve_one(SingleInstance& running) {
  pollfd p{running.listen_fd(), POLLIN, 0};
  if (::poll(&p, 1, 20000) <= 0) return std::nullopt;
  return running.accept_hand_over();
}

TEST(SingleInstance, ASecondStartHandsItsArgumentsOver) {
  testing::TempDir dir;
  const std::string runtime = dir.at("run");
  auto first = SingleInstance::acquire(runtime, "dev.local.orbisk", {{"--first"}, "/"});
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(*first);
  struct stat folder;
  ASSERT_EQ(::stat(runtime.c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);

  std::optional<HandOver> received;
  std::thread server([&] { received = serve_one(**first); });
  auto second = SingleInstance::acquire(runtime, "dev.local.orbisk", {{"--open", "/photos/ä"}, "/home/someone"});
  server.join();
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_FALSE(*second);  // handed over: this start ends with exit code 0
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(received->args, (std::vector<std::string>{"--open", "/photos/ä"}));
  EXPECT_EQ(received->cwd, "/home/someone");
}

TEST(SingleInstance, AStaleSocketDoesNotStopAStart) {
  testing::TempDir dir;
  const std::string runtime = dir.mkdir("run");
  dir.write("run/dev.local.orbisk.sock", "left behind");
  {
    auto first = SingleInstance::acquire(runtime, "dev.local.orbisk", {{}, "/"});
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_TRUE(*first);
  }
  // Once the first instance is gone, the next start runs by itself.
  auto next = SingleInstance::acquire(runtime, "dev.local.orbisk", {{}, "/"});
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_TRUE(*next);
}

// The instance's end removes its lock and socket. A start that opened the lock file just
// before (and gets the lock once it is free) holds a removed file, and must not run beside
// the start that made the new one.
TEST(SingleInstance, EndingLeavesNothingBehind) {
  testing::TempDir dir;
  const std::string runtime = dir.mkdir("run");
  const std::string lock = runtime + "/dev.local.orbisk.lock";
  auto first = SingleInstance::acquire(runtime, "dev.local.orbisk", {{}, "/"});
  ASSERT_TRUE(first.ok() && *first);
  int racer = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(racer, 0);
  first->reset();
  EXPECT_TRUE(std::filesystem::is_empty(runtime));
  auto next = SingleInstance::acquire(runtime, "dev.local.orbisk", {{}, "/"});
  ASSERT_TRUE(next.ok() && *next);
  EXPECT_EQ(::flock(racer, LOCK_EX | LOCK_NB), 0);  // the removed file's lock, which guards nothing
  struct stat held, on_disk;
  ASSERT_EQ(::fstat(racer, &held), 0);
  ASSERT_EQ(::stat(lock.c_str(), &on_disk), 0);
  EXPECT_NE(held.st_ino, on_disk.st_ino);
  ::close(racer);
  next->reset();
  EXPECT_TRUE(std::filesystem::is_empty(runtime));
}

TEST(SingleInstance, TheLockPassesToARestartedImage) {
  testing::TempDir dir;
  const std::string runtime = dir.at("run");
  auto running = SingleInstance::acquire(runtime, "dev.local.orbisk", {{}, "/"});
  ASSERT_TRUE(running.ok() && *running);
  (*running)->prepare_exec();
  ASSERT_NE(std::getenv(kInheritedLockVariable), nullptr);
  // What the new image does on start: it takes the inherited lock instead of
  // handing over to itself.
  auto restarted = SingleInstance::acquire(runtime, "dev.local.orbisk", {{}, "/"});
  ASSERT_TRUE(restarted.ok()) << restarted.error();
  EXPECT_TRUE(*restarted);
  EXPECT_EQ(std::getenv(kInheritedLockVariable), nullptr);
  // A variable that names some other descriptor is not taken for the lock.
  ::setenv(kInheritedLockVariable, "0", 1);
  std::optional<HandOver> received;
  std::thread server([&] { received = serve_one(**restarted); });
  auto other = SingleInstance::acquire(runtime, "dev.local.orbisk", {{"x"}, "/"});
  server.join();
  ASSERT_TRUE(other.ok());
  EXPECT_FALSE(*other);
  ASSERT_TRUE(received.has_value());
}

TEST(SingleInstance, HandOverTextIsChecked) {
  EXPECT_FALSE(hand_over_from_json("[]").has_value());
  EXPECT_FALSE(hand_over_from_json(R"({"args":[1]})").has_value());
  EXPECT_FALSE(hand_over_from_json(R"({"cwd":"/"})").has_value());
  auto ok = hand_over_from_json(R"({"args":["a"],"cwd":"/x"})");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->cwd, "/x");
}

}  // namespace
}  // namespace quorvel::platform
