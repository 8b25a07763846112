/*
 * Builds the image listing of a folder, with or without its subfolders. run_listing walks the
 * folders into flat records, classifies them into images and subfolders, stamps the images,
 * computes a fingerprint, then reads the sort keys and sorts. scan_folder runs all of this with
 * progress and an optional early listing; refresh_folder runs it silently and stops once the
 * fingerprint is unchanged. A shared cancel flag is tested between the stages and inside the long
 * loops. BrowseJobGuard keeps one such flag per window, so that a new job cancels the one before
 * it.
 */
#include "browser/scanner.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <unordered_set>

#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include "browser/capture_time.h"
#include "browser/image_names.h"
#include "core/os_error.h"
#include "core/paths.h"
#include "core/siphash.h"

namespace quorvel::browser {

namespace {

constexpr const char* kListingNotADirectory = "not a directory: ";

using Clock = std::chrono::steady_clock;
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

// One directory entry read during the walk.
struct WalkRecord {
  // The name is kept as an offset into this string, not as a view, because moving the record when
  // the vector grows could leave a view dangling.
  std::string path;
  std::uint32_t folder = 0;       // index of the folder it was read from (0: the listed folder)
  std::uint32_t name_offset = 0;  // where the entry's name starts in `path`
  bool is_dir = false;            // the entry's own directory attribute
  bool is_link = false;

  std::string_view name() const { return std::string_view(path).substr(name_offset); }
};

// What a link entry turned out to be once followed.
enum class LinkTarget : std::uint8_t { unread, folder, file, other };

enum class Role : std::uint8_t { none, image, subdir };

struct Walk {
  std::vector<WalkRecord> records;
  std::vector<std::string> folders;
};

class Stopped {
 public:
  explicit Stopped(const std::atomic<bool>& flag) : flag_(flag) {}
  Status check() const {
    // Relaxed order is enough: the flag guards no other data, and seeing it a moment late only
    // delays the stop.
    if (flag_.load(std::memory_order_relaxed)) return fail(kListingCancelled);
    return {};
  }

 private:
  const std::atomic<bool>& flag_;
};

// A null channel means that nobody listens; the senders then skip the message.
struct Sinks {
  platform::Channel* progress = nullptr;
  platform::Channel* initial = nullptr;
};

void send_scan_progress(platform::Channel* channel, std::string_view stage, std::uint64_t completed,
                        std::optional<std::uint64_t> total) {
  if (!channel) return;
  Json message = Json::object();
  message["stage"] = std::string(stage);
  message["completed"] = completed;
  message["total"] = total ? Json(*total) : Json();
  try {
    channel->send(message);
  } catch (...) {
    // A page that went away cannot take progress; the listing goes on.
  }
}

bool stat_is_dir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "file" here means anything reachable that is not a folder. A broken link fails in stat and
// becomes "other", which keeps it out of the listing.
LinkTarget follow_link(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return LinkTarget::other;
  if (S_ISDIR(st.st_mode)) return LinkTarget::folder;
  if (S_ISLNK(st.st_mode)) return LinkTarget::other;
  return LinkTarget::file;
}

// Reads one folder's entries into `out` (entries that cannot be read are skipped).
Status read_folder(const std::string& folder, std::uint32_t folder_index, const Stopped& stopped,
                   std::vector<WalkRecord>& out) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return fail(folder + ": " + last_os_error_text());
  // Joining a one-letter name and dropping the letter leaves the folder with its separator. For
  // "/p" the prefix is "/p/", so name_offset is 3 and "/p/a.jpg" gives the name "a.jpg".
  std::string prefix = paths::join(folder, "x");
  prefix.pop_back();
  Status status;
  while (dirent* entry = ::readdir(dir)) {
    // Tested per entry so that a very large folder can be abandoned midway. It breaks rather than
    // returns, so the directory is still closed.
    if (auto cancelled = stopped.check(); !cancelled) {
      status = cancelled;
      break;
    }
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    WalkRecord record;
    record.path = prefix;
    record.path += name;
    record.folder = folder_index;
    record.name_offset = static_cast<std::uint32_t>(prefix.size());
    // Some file systems leave the type out. lstat is used so that a link is still recorded as a
    // link and followed later only if its name matters.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st;
      if (::lstat(record.path.c_str(), &st) != 0) continue;
      record.is_dir = S_ISDIR(st.st_mode);
      record.is_link = S_ISLNK(st.st_mode);
    } else {
      record.is_dir = entry->d_type == DT_DIR;
      record.is_link = entry->d_type == DT_LNK;
    }
    out.push_back(std::move(record));
  }
  ::closedir(dir);
  return status;
}

Result<Walk> walk_folders(const ListingRequest& request, const Stopped& stopped, const Sinks& sinks,
                          Clock::time_point& last_scan_message) {
  Walk walk;
  // The listed folder is the first one popped and therefore gets index 0, which classify_records
  // relies on to find direct subfolders.
  std::vector<std::string> stack{request.path};
  std::unordered_set<std::string> visited;
  while (!stack.empty()) {
    std::string folder = std::move(stack.back());
    stack.pop_back();
    QV_CHECK(stopped.check());
    // Links can lead back to a folder already walked. If /p/a/loop points to /p, its canonical
    // path "/p" is already in the set and the folder is skipped, so the walk ends. Without
    // subfolders a single folder is read and no check is needed.
    if (request.include_subfolders) {
      char* canonical = ::realpath(folder.c_str(), nullptr);
      if (!canonical) return fail(folder + ": " + last_os_error_text());
      std::string key(canonical);
      std::free(canonical);
      if (!visited.insert(std::move(key)).second) continue;
    }
    // Numbered after the duplicate check, so indexes stay in step with walk.folders.
    const auto folder_index = static_cast<std::uint32_t>(walk.folders.size());
    walk.folders.push_back(folder);
    const std::size_t first = walk.records.size();
    // A folder that cannot be opened fails the whole listing, not just its own part.
    QV_CHECK(read_folder(folder, folder_index, stopped, walk.records));
    if (request.include_subfolders) {
      std::vector<const WalkRecord*> children;
      // Pointers into the records are usable here because the vector does not grow again until the
      // next read_folder call.
      for (std::size_t i = first; i < walk.records.size(); ++i) children.push_back(&walk.records[i]);
      // Fixes the walk order regardless of readdir. It also decides which path a folder reachable
      // by two ways is listed under; the stack pops the greatest path first.
      std::sort(children.begin(), children.end(),
                [](const WalkRecord* a, const WalkRecord* b) { return a->path < b->path; });
      for (const WalkRecord* child : children) {
        if (is_excluded_folder_name(child->name())) continue;
        const bool folder_entry = child->is_link ? stat_is_dir(child->path) : child->is_dir;
        if (folder_entry) stack.push_back(child->path);
      }
    }
    if (Clock::now() - last_scan_message >= kProgressInterval) {
      send_scan_progress(sinks.progress, "scan", walk.records.size(), std::nullopt);
      last_scan_message = Clock::now();
    }
  }
  return walk;
}

// The number holds no slash, so the first slash separates the parts unambiguously: folder 0 and
// "img_1" give "0/img_1". The folder part keeps a RAW file from affecting JPEGs in other folders.
std::string stem_key(std::uint32_t folder, std::string_view stem_lower) {
  std::string key = std::to_string(folder);
  key.push_back('/');
  key += stem_lower;
  return key;
}

struct Classified {
  std::vector<ListingEntry> images;
  std::vector<std::string> subdirs;
};

// Sorts out which records are listed images and which are subfolders of the
// listed folder. Names are looked at first: only a link whose name could make it
// an image, a RAW file or a subfolder is followed.
Classified classify_records(const Walk& walk) {
  const auto& records = walk.records;
  const std::size_t n = records.size();
  // One slot per record lets the parallel loops write without a lock, since each iteration touches
  // its own index.
  std::vector<LinkTarget> targets(n, LinkTarget::unread);
  std::vector<std::string> lower_extensions(n);

  tbb::parallel_for(std::size_t(0), n, [&](std::size_t i) {
    const WalkRecord& r = records[i];
    const std::string_view name = r.name();
    if (!is_valid_utf8(name) || name.starts_with('.')) return;
    lower_extensions[i] = paths::lower_extension(name);
    if (!r.is_link) return;
    const bool could_be_image = is_listed_image_extension(lower_extensions[i]);
    // Only entries read directly from the listed folder (index 0) can become its subfolders.
    const bool could_be_subdir = r.folder == 0 && !is_excluded_folder_name(name);
    if (could_be_image || could_be_subdir) targets[i] = follow_link(r.path);
  });

  auto is_file = [&](std::size_t i) {
    // A link that was not followed is still "unread" and so does not count as a file.
    return records[i].is_link ? targets[i] == LinkTarget::file : !records[i].is_dir;
  };

  // RAW stem set: (folder, lower-cased stem) of the visible RAW files.
  std::unordered_set<std::string> raw_stems;
  // Must finish before roles are given out: a JPEG's RAW partner may come later in the records.
  for (std::size_t i = 0; i < n; ++i) {
    if (!paths::is_raw_extension(lower_extensions[i]) || !is_file(i)) continue;
    if (auto stem = file_stem_lower(records[i].name())) raw_stems.insert(stem_key(records[i].folder, *stem));
  }

  std::vector<Role> roles(n, Role::none);
  tbb::parallel_for(std::size_t(0), n, [&](std::size_t i) {
    const WalkRecord& r = records[i];
    const std::string_view name = r.name();
    if (!is_valid_utf8(name) || name.starts_with('.')) return;
    bool folder;
    if (r.is_link) {
      // Drops links that are broken or were not worth following.
      if (targets[i] != LinkTarget::folder && targets[i] != LinkTarget::file) return;
      folder = targets[i] == LinkTarget::folder;
    } else {
      folder = r.is_dir;
    }
    if (folder) {
      if (r.folder == 0 && !is_excluded_folder_name(name)) roles[i] = Role::subdir;
      return;
    }
    const std::string& ext = lower_extensions[i];
    if (!is_listed_image_extension(ext)) return;
    // A JPEG beside a RAW file of the same stem is left out. IMG_1.JPG and a RAW file img_1 in one
    // folder both give the key "0/img_1", so the RAW file alone is listed.
    if (ext == "jpg" || ext == "jpeg") {
      auto stem = file_stem_lower(name);
      if (stem && raw_stems.count(stem_key(r.folder, *stem))) return;
    }
    roles[i] = Role::image;
  });

  Classified out;
  // Collected serially, because the parallel loop could not append to shared vectors without a
  // lock.
  for (std::size_t i = 0; i < n; ++i) {
    if (roles[i] == Role::image)
      out.images.push_back(make_listing_entry(records[i].path, std::string(records[i].name())));
    else if (roles[i] == Role::subdir)
      out.subdirs.push_back(records[i].path);
  }
  return out;
}

std::optional<std::int64_t> modified_seconds(const std::optional<FileStamp>& stamp) {
  // Seconds beyond the signed range are treated as no time, since the cast would turn them
  // negative.
  if (!stamp || !stamp->modified || stamp->modified->first > static_cast<std::uint64_t>(INT64_MAX))
    return std::nullopt;
  return static_cast<std::int64_t>(stamp->modified->first);
}

// The capture time through the cache: read only when the cached stamp differs.
std::optional<std::int64_t> cached_capture_time(TakenAtCache& cache, const std::string& path, const FileStamp& stamp) {
  // A cached "no capture time" counts as a hit too, so images without one are not read again until
  // their stamp changes.
  if (auto cached = cache.find(path); cached && cached->stamp == stamp) return cached->taken_at;
  auto taken_at = read_capture_time(path);
  // The stamp was taken before the capture time was read. If the file changed in between, the next
  // listing sees a different stamp and reads it again.
  cache.store(path, CachedTimestamp{stamp, taken_at});
  return taken_at;
}

// The cache holds the entries of the listed folders from here on, without
// those of images that are gone.
void prepare_capture_times(TakenAtCache& cache, const Walk& walk, const std::vector<ListingEntry>& entries) {
  // These views borrow the entries' paths, so the entries must stay unchanged during the call.
  std::vector<std::string_view> images;
  images.reserve(entries.size());
  for (const auto& entry : entries) images.push_back(entry.path);
  cache.prepare_listing(walk.folders, images);
}

void resolve_sort_keys(std::vector<ListingEntry>& entries, const std::vector<std::optional<FileStamp>>& stamps,
                       SortKey key, const std::atomic<bool>& cancel, platform::Channel* progress,
                       TakenAtCache& cache) {
  const std::string_view stage = key == SortKey::taken_at ? "takenAt" : "metadata";
  const std::uint64_t total = entries.size();
  send_scan_progress(progress, stage, 0, total);
  std::mutex counter_mutex;
  std::uint64_t count = 0;
  Clock::time_point last_message = Clock::now();

  tbb::parallel_for(std::size_t(0), entries.size(), [&](std::size_t i) {
    // After a cancel the remaining entries keep empty keys and the count falls short of the total;
    // run_listing checks the flag before it uses the result.
    if (cancel.load(std::memory_order_relaxed)) return;
    ListingEntry& entry = entries[i];
    const std::optional<FileStamp>& stamp = stamps[i];
    if (key != SortKey::file_name) {
      // Without a write time the stamp could not reveal a rewrite of the same size, so the capture
      // time is then read directly and not cached.
      if (stamp && stamp->modified) {
        entry.modified_at = modified_seconds(stamp);
        if (key == SortKey::taken_at) entry.taken_at = cached_capture_time(cache, entry.path, *stamp);
      } else if (key == SortKey::taken_at) {
        entry.taken_at = read_capture_time(entry.path);
      }
    }
    // The lock is held while sending, so counts reach the channel in rising order. The interval
    // limits the messages, but the last item is reported regardless: with 500 images, "500 of 500"
    // is sent.
    std::lock_guard lock(counter_mutex);
    ++count;
    const auto now = Clock::now();
    if (count == total || now - last_message >= kProgressInterval) {
      send_scan_progress(progress, stage, count, total);
      last_message = now;
    }
  });
}

std::vector<std::string> image_paths(const std::vector<ListingEntry>& entries) {
  std::vector<std::string> out;
  out.reserve(entries.size());
  for (const auto& e : entries) out.push_back(e.path);
  return out;
}

FolderListing make_listing(const ListingRequest& request, const std::vector<std::string>& subdirs,
                           std::vector<std::string> images, const std::string& fingerprint) {
  FolderListing listing;
  listing.dir = request.path;
  // An empty parent text is treated like a missing one.
  if (auto parent = paths::parent(request.path); parent && !parent->empty()) listing.parent = std::string(*parent);
  listing.subdirs = subdirs;
  listing.images = std::move(images);
  listing.fingerprint = fingerprint;
  return listing;
}

void sort_entries(std::vector<ListingEntry>& entries, SortKey key, SortDirection direction) {
  // The parallel sort is not stable; the comparison ends with the path, so entries with equal keys
  // and names still come out in a fixed order.
  tbb::parallel_sort(entries.begin(), entries.end(), [key, direction](const ListingEntry& a, const ListingEntry& b) {
    return compare_listing_entries(a, b, key, direction);
  });
}

struct ListingRun {
  // The members refer to the caller's objects, so a run must not outlive the call it was made for.
  const ListingRequest& request;
  const std::atomic<bool>& cancel;
  Sinks sinks;
  std::optional<std::string_view> unchanged_fingerprint;  // refresh only
};

// The listing and the refresh in one routine; the refresh passes no sinks, a
// flag nothing sets, and the fingerprint it already has.
Result<std::optional<FolderListing>> run_listing(const ListingRun& run, TakenAtCache& cache) {
  const ListingRequest& request = run.request;
  const Stopped stopped(run.cancel);
  // A job cancelled before it starts touches no files and sends no progress.
  QV_CHECK(stopped.check());
  struct stat st;
  if (::stat(request.path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return fail(std::string(kListingNotADirectory) + request.path);

  send_scan_progress(run.sinks.progress, "scan", 0, std::nullopt);
  Clock::time_point last_scan_message = Clock::now();
  Walk walk = QV_TRY(walk_folders(request, stopped, run.sinks, last_scan_message));

  Classified classified = classify_records(walk);
  QV_CHECK(stopped.check());
  std::vector<ListingEntry>& entries = classified.images;
  std::vector<std::string>& subdirs = classified.subdirs;
  // The fingerprint hashes subfolders in sequence, so their order must not depend on readdir.
  std::sort(subdirs.begin(), subdirs.end());

  // stamps[i] belongs to entries[i]. The entries must therefore not be reordered until
  // resolve_sort_keys has run; the path order below is built on indexes for this reason.
  std::vector<std::optional<FileStamp>> stamps(entries.size());
  tbb::parallel_for(std::size_t(0), entries.size(), [&](std::size_t i) { stamps[i] = read_file_stamp(entries[i].path); });

  QV_CHECK(stopped.check());
  // Sorted by path once: the fingerprint wants that order, and the stamps stay
  // beside their entries.
  std::vector<std::size_t> order(entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  tbb::parallel_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return entries[a].path < entries[b].path; });
  StampedImages stamped;
  stamped.reserve(order.size());
  for (std::size_t i : order) stamped.emplace_back(entries[i].path, stamps[i]);
  const std::string fingerprint = folder_fingerprint(stamped, subdirs);
  stamped.clear();

  // Leaves before any capture time is read, so refreshing an unchanged folder costs a walk and the
  // stamps but no EXIF reading.
  if (run.unchanged_fingerprint && *run.unchanged_fingerprint == fingerprint) return std::optional<FolderListing>();

  if (request.initial_display && request.sort_key == SortKey::taken_at && run.sinks.initial) {
    // Sorts a copy, since reordering the entries now would separate them from their stamps.
    std::vector<ListingEntry> by_name = entries;
    sort_entries(by_name, SortKey::file_name, SortDirection::asc);
    QV_CHECK(stopped.check());
    try {
      run.sinks.initial->send(folder_listing_json(make_listing(request, subdirs, image_paths(by_name), fingerprint)));
    } catch (...) {
      // The early listing is a courtesy; the full one follows.
    }
  }

  if (request.sort_key == SortKey::taken_at) prepare_capture_times(cache, walk, entries);
  resolve_sort_keys(entries, stamps, request.sort_key, run.cancel, run.sinks.progress, cache);

  // Must precede the sort, as a cancelled key pass leaves some entries without keys.
  QV_CHECK(stopped.check());
  send_scan_progress(run.sinks.progress, "sort", 0, std::nullopt);
  sort_entries(entries, request.sort_key, request.sort_direction);
  QV_CHECK(stopped.check());
  // Comes after the last cancel check, so a cancelled run returns without saving the cache.
  if (request.sort_key == SortKey::taken_at) save_taken_at_cache(cache);
  return std::optional<FolderListing>(make_listing(request, subdirs, image_paths(entries), fingerprint));
}

// Key of an image for the primary comparison; none sorts last.
std::optional<std::int64_t> primary_key(const ListingEntry& e, SortKey key) {
  if (key == SortKey::modified_at) return e.modified_at;
  // An image without a capture time is placed by its write time; it has no key only if both are
  // missing.
  return e.taken_at ? e.taken_at : e.modified_at;
}

}  // namespace

std::optional<SortKey> sort_key_from_text(std::string_view text) {
  if (text == "fileName") return SortKey::file_name;
  if (text == "modifiedAt") return SortKey::modified_at;
  if (text == "takenAt") return SortKey::taken_at;
  return std::nullopt;
}

std::optional<SortDirection> sort_direction_from_text(std::string_view text) {
  if (text == "asc") return SortDirection::asc;
  if (text == "desc") return SortDirection::desc;
  return std::nullopt;
}

ListingEntry make_listing_entry(std::string path, std::string file_name) {
  ListingEntry entry;
  entry.path = std::move(path);
  entry.file_name = std::move(file_name);
  return entry;
}

// Each comparison is strict, so two equal entries give false in both directions, as the sort
// requires.
bool compare_listing_entries(const ListingEntry& a, const ListingEntry& b, SortKey key, SortDirection direction) {
  const bool desc = direction == SortDirection::desc;
  if (key == SortKey::file_name) {
    int c = a.file_name.compare(b.file_name);
    if (c != 0) return desc ? c > 0 : c < 0;
  } else {
    auto ka = primary_key(a, key);
    auto kb = primary_key(b, key);
    // Tested before the direction is looked at, so missing keys come last either way: descending,
    // the keys 100, none and 200 become 200, 100, none.
    if (ka && !kb) return true;
    if (!ka && kb) return false;
    if (ka && kb && *ka != *kb) return desc ? *ka > *kb : *ka < *kb;
  }
  // Ties are broken by ascending name and then path, even when the direction is descending.
  int c = a.file_name.compare(b.file_name);
  if (c != 0) return c < 0;
  return a.path < b.path;
}

Json folder_listing_json(const FolderListing& listing) {
  Json out = Json::object();
  out["dir"] = listing.dir;
  out["parent"] = listing.parent ? Json(*listing.parent) : Json();
  out["subdirs"] = listing.subdirs;
  out["images"] = listing.images;
  out["fingerprint"] = listing.fingerprint;
  return out;
}

// The images must come sorted by path, or the same folder would give different values. Counts and
// presence marks go in before the optional parts, so different contents do not feed the same
// sequence: one image without a stamp writes 1, its path and 0, then the subfolder count.
std::string folder_fingerprint(const StampedImages& sorted_images, const std::vector<std::string>& subdirs) {
  SipHasher13 hasher;
  hasher.write_u64(sorted_images.size());
  for (const auto& [path, stamp] : sorted_images) {
    hasher.write_text(path);
    hasher.write_u64(stamp ? 1 : 0);
    if (!stamp) continue;
    hasher.write_u64(stamp->size);
    hasher.write_u64(stamp->modified ? 1 : 0);
    if (stamp->modified) {
      hasher.write_u64(stamp->modified->first);
      hasher.write_u32(stamp->modified->second);
    }
  }
  hasher.write_u64(subdirs.size());
  for (const auto& subdir : subdirs) hasher.write_text(subdir);
  return hex16(hasher.finish());
}

Result<FolderListing> scan_folder(const ListingRequest& request, const std::atomic<bool>& cancel,
                                  platform::Channel* progress, platform::Channel* initial, TakenAtCache& cache) {
  auto listing = QV_TRY(run_listing(ListingRun{request, cancel, Sinks{progress, initial}, std::nullopt}, cache));
  // An empty result is returned only for a matching fingerprint, and none is passed here, so the
  // dereference is valid.
  return std::move(*listing);
}

Result<std::optional<FolderListing>> refresh_folder(const ListingRequest& request, std::string_view fingerprint,
                                                    TakenAtCache& cache) {
  // A local flag is enough, because run_listing finishes its work before it returns.
  const std::atomic<bool> never_set{false};
  ListingRequest silent = request;
  silent.initial_display = false;
  return run_listing(ListingRun{silent, never_set, Sinks{}, fingerprint}, cache);
}

Result<BrowseJobGuard> BrowseJobGuard::begin(std::shared_ptr<shell::BrowseJobs> jobs, std::string window) {
  shell::CancelFlag flag = shell::make_cancel_flag();
  {
    auto map = QV_TRY(jobs->by_window.lock());
    // Inserting and replacing happen under one lock, so two jobs starting for the same window
    // cannot both miss each other. If an entry exists, its flag is set, which stops the older job
    // at its next check, and the new flag takes its place.
    auto [it, inserted] = map->try_emplace(window, flag);
    if (!inserted) {
      it->second->store(true);
      it->second = flag;
    }
  }
  return BrowseJobGuard(std::move(jobs), std::move(window), std::move(flag));
}

BrowseJobGuard::~BrowseJobGuard() { finish(); }

void BrowseJobGuard::finish() {
  // Moving the pointer out makes a second call do nothing, so finish() may be called early and
  // again by the destructor.
  auto jobs = std::move(jobs_);
  if (!jobs) return;
  auto map = jobs->by_window.lock();
  if (!map) return;
  auto it = (*map)->find(window_);
  // Erased only while the entry still holds this job's flag. If a newer job has replaced it,
  // removing the entry would leave that job beyond the reach of a later cancel.
  if (it != (*map)->end() && it->second == flag_) (*map)->erase(it);
}

}  // namespace quorvel::browser
