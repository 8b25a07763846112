#pragma once
// The file manager without a desktop: the trash is real (GIO's trash under
// $XDG_DATA_HOME, so orbisk-call never reports a trash that did not happen),
// reveals are only recorded. Tests read both records and can make a path's
// trash or a reveal fail.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_manager.h"

namespace quorvel::platform {

class HeadlessFileManager : public FileManager {
 public:
  Status trash(const std::string& path) override;
  Status reveal(const std::string& path) override;

  // Every trash request in order, also the failed ones.
  std::vector<std::string> trash_requests() const;
  std::vector<std::string> reveal_requests() const;
  // The trash of exactly this path fails with `description` (tests).
  void fail_trash(std::string path, std::string description);
  // Every reveal fails with `description`; none lets them pass again.
  void fail_reveal(std::optional<std::string> description);

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> trashed_;
  std::vector<std::string> revealed_;
  std::map<std::string, std::string> failing_trash_;
  std::optional<std::string> failing_reveal_;
};

}  // namespace quorvel::platform
