#pragma once
// The per-window job registries that start-up registers as managed states. A
// window's running work is found here by its label, so closing the window (or
// losing its page) can stop that work.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "core/guarded.h"

namespace quorvel::shell {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

inline CancelFlag make_cancel_flag() { return std::make_shared<std::atomic<bool>>(false); }

// The folder listing of each window: a newer listing of the same window sets the
// previous one's flag and replaces the entry.
struct BrowseJobs {
  Guarded<std::map<std::string, CancelFlag>> by_window;
};

// One similar-photo grouping per window.
struct SimilarityJob {
  std::uint64_t id = 0;
  CancelFlag cancel;
  bool started = false;  // set once the grouping of this id runs, so an id runs at most once
};

struct SimilarityJobs {
  Guarded<std::map<std::string, SimilarityJob>> by_window;
  std::atomic<std::uint64_t> last_id{0};  // ids are never reused while the process runs
};

// The cancel flag of the model download that is running, if any.
struct ModelDownloadSlot {
  Guarded<CancelFlag> cancel;
};

}  // namespace quorvel::shell
