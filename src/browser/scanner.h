#pragma once
// Lists one photo folder for the front end: walks it (and on request its visible
// subfolders), keeps the image files, hides a JPEG behind a RAW file of the same
// name, stamps each image, computes the folder fingerprint, resolves the sort
// key of every image and sorts. The listing streams its progress and, when
// sorted by date taken, an early listing in name order; the refresh repeats it
// silently and answers only when the fingerprint changed.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "browser/file_stamp.h"
#include "browser/taken_at_cache.h"
#include "core/json.h"
#include "core/result.h"
#include "platform/window_host.h"
#include "shell/window_jobs.h"

namespace quorvel::browser {

inline constexpr const char* kListingCancelled = "フォルダ読み込みをキャンセルしました";

enum class SortKey { file_name, modified_at, taken_at };
enum class SortDirection { asc, desc };

// "fileName", "modifiedAt", "takenAt" / "asc", "desc"; none for anything else.
std::optional<SortKey> sort_key_from_text(std::string_view text);
std::optional<SortDirection> sort_direction_from_text(std::string_view text);

struct ListingEntry {
  std::optional<std::int64_t> modified_at;  // seconds
  std::optional<std::int64_t> taken_at;     // seconds
  std::string path;
  std::string file_name;
};

ListingEntry make_listing_entry(std::string path, std::string file_name);

// Strict weak order ("a before b"), total for distinct paths: the primary key,
// then the file name, then the path. Images without a key come last in both
// directions.
bool compare_listing_entries(const ListingEntry& a, const ListingEntry& b, SortKey key, SortDirection direction);

struct FolderListing {
  std::string dir;
  std::optional<std::string> parent;
  std::vector<std::string> subdirs;
  std::vector<std::string> images;
  std::string fingerprint;
};

Json folder_listing_json(const FolderListing& listing);

// Images sorted by the bytes of their path, each with its stamp if any.
using StampedImages = std::vector<std::pair<std::string, std::optional<FileStamp>>>;

// SipHash-1-3 (zero keys) over the images and subfolders, as 16 hex digits.
std::string folder_fingerprint(const StampedImages& sorted_images, const std::vector<std::string>& subdirs);

struct ListingRequest {
  std::string path;
  SortKey sort_key = SortKey::file_name;
  SortDirection sort_direction = SortDirection::asc;
  bool include_subfolders = false;
  bool initial_display = false;
};

// The blocking body of `browse_directory`. `progress` and `initial` may be null.
Result<FolderListing> scan_folder(const ListingRequest& request, const std::atomic<bool>& cancel,
                                  platform::Channel* progress, platform::Channel* initial, TakenAtCache& cache);

// The blocking body of `refresh_directory`: none while the fingerprint equals
// `fingerprint`. Not cancellable and silent.
Result<std::optional<FolderListing>> refresh_folder(const ListingRequest& request, std::string_view fingerprint,
                                                    TakenAtCache& cache);

// Registers a new listing of `window`, cancelling the window's previous one.
// The guard removes the entry at the end unless a newer listing replaced it.
class BrowseJobGuard {
 public:
  static Result<BrowseJobGuard> begin(std::shared_ptr<shell::BrowseJobs> jobs, std::string window);
  BrowseJobGuard(BrowseJobGuard&& other) noexcept = default;
  BrowseJobGuard& operator=(BrowseJobGuard&&) = delete;
  ~BrowseJobGuard();

  const std::atomic<bool>& cancel_flag() const { return *flag_; }
  // Removes the window's entry now, unless a newer listing replaced it. Also
  // done by the destructor; later calls do nothing.
  void finish();

 private:
  BrowseJobGuard(std::shared_ptr<shell::BrowseJobs> jobs, std::string window, shell::CancelFlag flag)
      : jobs_(std::move(jobs)), window_(std::move(window)), flag_(std::move(flag)) {}
  std::shared_ptr<shell::BrowseJobs> jobs_;
  std::string window_;
  shell::CancelFlag flag_;
};

}  // namespace quorvel::browser
