/*
 * Lets a listing test state its input and expected result briefly: it builds requests, pins
 * modification times, collects channel messages and shortens result paths.
 */
#pragma once
// Small helpers shared by the listing tests.

#include <fcntl.h>
#include <sys/stat.h>

#include <mutex>
#include <string>
#include <vector>

#include "browser/scanner.h"
#include "platform/window_host.h"

namespace quorvel::browser::testing_helpers {

// The mutex guards every access to the list, so messages may arrive from several threads. Readers
// get a copy that later sends do not change.
class RecordingChannel : public platform::Channel {
 public:
  void send(const Json& message) override {
    std::lock_guard lock(mutex_);
    messages_.push_back(message);
  }
  std::vector<Json> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Json> messages_;
};

inline void set_mtime(const std::string& path, long seconds, long nanoseconds = 0) {
  // The first element is the access time and the second the modification time; both get the same
  // value.
  const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

inline ListingRequest request_for(std::string path, SortKey key = SortKey::file_name,
                                  SortDirection direction = SortDirection::asc, bool subfolders = false) {
  ListingRequest r;
  r.path = std::move(path);
  r.sort_key = key;
  r.sort_direction = direction;
  r.include_subfolders = subfolders;
  return r;
}

// Image paths relative to `root` ("a.jpg", "sub/b.jpg").
inline std::vector<std::string> relative(const std::vector<std::string>& paths, const std::string& root) {
  std::vector<std::string> out;
  // A path outside `root` is kept whole, so it stands out in a failed comparison.
  for (const auto& p : paths) out.push_back(p.rfind(root + "/", 0) == 0 ? p.substr(root.size() + 1) : p);
  return out;
}

}  // namespace quorvel::browser::testing_helpers
