// The search for the JPEG streams embedded in a RAW file: every position of
// the file is looked at, as the same search over the file in memory would.
// The file can be held in memory or read through two small windows, one
// running ahead for the starts of streams and one following each candidate's
// markers; both give the same answer.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include <tbb/parallel_for.h>

#include "container/file_window.h"
#include "core/cpu_features.h"
#include "pipeline/image/limits.h"
#include "pipeline/raw/marker_search.h"
#include "pipeline/raw/preview_copy.h"
#include "pipeline/raw/raw.h"

namespace quorvel::pipeline {

namespace {

constexpr std::size_t npos = std::string_view::npos;

std::uint8_t u8(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }
std::uint32_t be16(std::string_view s, std::size_t i) { return (u8(s, i) << 8) | u8(s, i + 1); }

std::size_t next_start_of_image(std::string_view bytes, std::size_t from) {
  return marker_search::start_of_image(bytes, from);
}
std::size_t next_marker(std::string_view bytes, std::size_t from) { return marker_search::marker(bytes, from); }

// The file held in memory.
class MemorySource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  std::size_t size() const { return bytes_.size(); }
  // The bytes from `at` on (at least `n` of them unless the data ends first).
  std::string_view from(std::size_t at, std::size_t) const { return bytes_.substr(at); }
  std::size_t next_start(std::size_t at) const { return next_start_of_image(bytes_, at); }
  std::size_t marker_after(std::size_t at) const { return next_marker(bytes_, at); }
  void follow(std::size_t) {}
  void walked() {}
  bool gave_up() const { return false; }

 private:
  std::string_view bytes_;
};

// `find` (a search of one view from its start) over the windows of `window`
// from `at` on, for positions before `end`. Its last `tail` positions need
// bytes beyond a window, so the next window starts at them. npos when nothing
// is found or a read fails. The bytes looked through before the found
// position go to `copy` when there is one.
std::size_t through(FileWindow& window, std::size_t at, std::size_t end, std::size_t tail,
                    std::size_t (*find)(std::string_view, std::size_t), PreviewCopy* copy = nullptr) {
  const std::size_t n = static_cast<std::size_t>(window.size());
  while (at < end && at + tail < n) {
    std::string_view bytes = window.from(at, tail + 1);
    if (bytes.size() < tail + 1) return npos;
    bytes = bytes.substr(0, std::min(bytes.size(), end - at + tail));
    const std::size_t found = find(bytes, 0);
    if (copy) copy->passed(at, bytes.substr(0, found != npos ? found : bytes.size() - tail));
    if (found != npos) return at + found;
    if (at + bytes.size() >= n) return npos;
    at += bytes.size() - tail;
  }
  return npos;
}

// One block of a piece read side by side: the positions of every FF D8 FF with
// room for a marker (p + 4 <= size) in [at, end), appended to `starts`, and
// the first FF in it that starts a marker (npos when none does). Both
// searches look at the same bytes while they are in the processor's cache.
// False when the starts would number more than `most` or a read fails.
bool search_block(FileWindow& window, std::size_t at, std::size_t end, std::size_t most,
                  std::vector<std::size_t>& starts, std::size_t& first_marker) {
  const std::size_t n = static_cast<std::size_t>(window.size());
  // The last positions of the block look at up to three bytes beyond it.
  const std::size_t want = std::min(end - at + 3, n - at);
  std::string_view bytes = window.from(at, want);
  if (bytes.size() < want) return false;
  bytes = bytes.substr(0, want);
  for (std::size_t p = 0; (p = next_start_of_image(bytes, p)) != npos && at + p < end; ++p) {
    if (starts.size() == most) return false;
    starts.push_back(at + p);
  }
  const std::size_t marker = next_marker(bytes, 0);
  first_marker = marker != npos && at + marker < end ? at + marker : npos;
  return true;
}

// The file read through two windows. The search gives up when a read fails
// or when it has read the file several times over (data that sends it back
// and forth); the caller then searches the file in memory.
//
// In a large file the starts of streams and the first marker of every block
// are looked for first, in pieces read side by side on several cores: that
// part reads and compares every byte of the file once. The walks through
// candidates then read only their own segments; the entropy-coded data
// between them is passed over block by block, not read again. A file with
// starts of streams at every few bytes is searched the sequential way.
class FileSource {
 public:
  FileSource(FileWindow& file, PreviewCopy* copy)
      : walk_(file), scan_(file.another()), copy_(copy), budget_(3 * file.size() + (std::uint64_t(16) << 20)) {
    search_side_by_side();
  }
  std::size_t size() const { return static_cast<std::size_t>(walk_.size()); }
  std::string_view from(std::size_t at, std::size_t n) { return walk_.from(at, n); }

  std::size_t next_start(std::size_t at) {
    if (!side_by_side_) return through(scan_, at, size(), 3, next_start_of_image);
    const auto next = std::lower_bound(starts_.begin(), starts_.end(), at);
    return next == starts_.end() ? npos : *next;
  }
  std::size_t marker_after(std::size_t at) {
    if (!side_by_side_) return through(walk_, at, size(), 1, next_marker, copy_);
    // Only the rest of the block `at` falls in needs reading, and only when
    // that block has a marker at all; later blocks answer from the table.
    std::size_t block = at / block_;
    if (block >= first_markers_.size()) return npos;
    if (first_markers_[block] != npos) {
      if (first_markers_[block] >= at) return first_markers_[block];
      const std::size_t end = std::min(size(), (block + 1) * block_);
      if (const std::size_t found = through(walk_, at, end, 1, next_marker, copy_); found != npos) return found;
      if (walk_.failed()) return npos;
    }
    for (++block; block < first_markers_.size(); ++block)
      if (first_markers_[block] != npos) return first_markers_[block];
    return npos;
  }

  // The stream at `start` would beat the best so far if it completes.
  void follow(std::size_t start) {
    if (copy_) copy_->follow(start);
  }
  void walked() {
    if (copy_) copy_->stop();
  }

  bool gave_up() const { return walk_.failed() || walk_.bytes_read() > budget_; }

 private:
  void search_side_by_side() {
    // Blocks that fit a window with the bytes their last positions look at;
    // pieces of sixteen blocks, fewer than four of them are not worth the
    // threads. At most one start per kilobyte (at least 64 per piece) is
    // expected of real files. While other files are searched (the grid asks
    // for several previews at once) or other programs keep every core busy,
    // the threads would only take turns with them.
    const std::size_t n = size();
    block_ = walk_.window() - 3;
    const std::size_t piece = 16 * block_;
    if (n < 4 * piece || !alone_.only() || cpu::spare_cores() == 0) return;
    const std::size_t pieces = (n + piece - 1) / piece;
    const std::size_t blocks = (n + block_ - 1) / block_;
    const std::size_t most = std::max<std::size_t>(64, piece / 1024);
    std::vector<std::vector<std::size_t>> found(pieces);
    first_markers_.assign(blocks, npos);
    std::atomic<bool> usable{true};
    tbb::parallel_for(std::size_t(0), pieces, [&](std::size_t k) {
      FileWindow window = walk_.another();
      for (std::size_t b = k * 16; b < std::min(blocks, (k + 1) * 16) && usable; ++b)
        if (!search_block(window, b * block_, std::min(n, (b + 1) * block_), most, found[k], first_markers_[b]))
          usable = false;
    });
    if (!usable || walk_.failed()) {
      first_markers_.clear();
      return;
    }
    for (const auto& some : found) starts_.insert(starts_.end(), some.begin(), some.end());
    side_by_side_ = true;
  }

  // Counts the searches under way in the process.
  class Searching {
   public:
    Searching() : only_(running().fetch_add(1) == 0) {}
    ~Searching() { running().fetch_sub(1); }
    bool only() const { return only_; }

   private:
    static std::atomic<int>& running() {
      static std::atomic<int> count{0};
      return count;
    }
    bool only_;
  };

  Searching alone_;
  FileWindow& walk_;
  FileWindow scan_;
  PreviewCopy* copy_;
  std::uint64_t budget_;
  bool side_by_side_ = false;
  std::size_t block_ = 1;
  std::vector<std::size_t> starts_;         // ascending
  std::vector<std::size_t> first_markers_;  // per block, npos when it has none
};

// Scans from nearby starts reach the same end of the entropy-coded data, so
// the last answer is remembered: embedded streams are scanned from many
// candidate starts and must not make the search quadratic.
template <class Source>
class EntropyEnds {
 public:
  explicit EntropyEnds(Source& source) : source_(source) {}
  // The position of the FF that starts the next marker at or after `from`, or
  // npos when the data runs out first.
  std::size_t next(std::size_t from) {
    if (have_ && from >= from_ && (end_ == npos || from <= end_)) return end_;
    have_ = true;
    from_ = from;
    end_ = source_.marker_after(from);
    return end_;
  }

 private:
  Source& source_;
  bool have_ = false;
  std::size_t from_ = 0, end_ = 0;
};

struct Candidate {
  bool complete = false;
  std::size_t length = 0;  // through the end-of-image marker
  std::uint32_t maxdim = 0;
};

// Marker positions from which a walk through segments is known to fail for a
// reason that does not depend on where the walk began (a broken structure, a
// frame of the wrong kind, data that runs out). A later candidate that walks
// into one of them fails at once, so overlapping candidates are walked once.
class DeadEnds {
 public:
  explicit DeadEnds(std::size_t size) : size_(size) {}
  bool contains(std::size_t at) const { return !bits_.empty() && bits_[at]; }
  void add(const std::vector<std::size_t>& positions) {
    // Short walks are cheap to repeat; only long ones are worth remembering.
    if (positions.size() < 8) return;
    if (bits_.empty()) bits_.assign(size_, false);
    for (std::size_t at : positions) bits_[at] = true;
  }

 private:
  std::size_t size_;
  std::vector<bool> bits_;
};

template <class Source>
Candidate parse_candidate(Source& source, std::size_t p, std::uint32_t best_side, EntropyEnds<Source>& ends,
                          DeadEnds& dead) {
  const std::size_t m = source.size() - p;
  std::size_t i = 2;
  std::uint32_t maxdim = 0;
  std::vector<std::size_t> walked;
  auto broken = [&]() {
    dead.add(walked);
    return Candidate{};
  };
  for (;;) {
    if (i + 1 >= m || dead.contains(p + i)) return broken();
    // The marker, a segment's length and a frame's precision and size.
    const std::string_view head = source.from(p + i, 9);
    if (head.size() < 2 || u8(head, 0) != 0xFF) return broken();
    walked.push_back(p + i);
    auto skip_segment = [&]() {
      if (i + 4 > m) return false;
      const std::uint32_t length = be16(head, 2);
      if (length < 2 || i + 2 + length > m) return false;
      i += 2 + length;
      return true;
    };
    const std::uint8_t marker = u8(head, 1);
    if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7)) {
      i += 2;
    } else if (marker == 0xDA) {
      if (!skip_segment()) return broken();
      const std::size_t end = ends.next(p + i);
      if (end == npos) return broken();
      i = end - p;
    } else if (marker == 0xD9) {
      // Whether this ends a picture depends on the frames seen before it, so
      // it is no dead end for walks that started elsewhere.
      if (maxdim == 0) return {};
      return Candidate{true, i + 2, maxdim};
    } else if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC &&
               i + 9 <= m) {
      if (marker > 0xC2 || u8(head, 4) != 8) return broken();
      maxdim = std::max({maxdim, be16(head, 5), be16(head, 7)});
      if (maxdim > best_side) source.follow(p);
      if (!skip_segment()) return broken();
    } else {
      if (!skip_segment()) return broken();
    }
  }
}

template <class Source>
std::optional<EmbeddedJpeg> search(Source& source) {
  const std::size_t n = source.size();
  std::optional<EmbeddedJpeg> best;
  EntropyEnds<Source> ends(source);
  DeadEnds dead(n);
  std::size_t p = n < 16 ? n : 16;
  while ((p = source.next_start(p)) != npos) {
    const Candidate c = parse_candidate(source, p, best ? best->long_side : 0, ends, dead);
    source.walked();
    if (source.gave_up()) return std::nullopt;
    if (!c.complete) {
      ++p;
      continue;
    }
    if (!best || c.maxdim > best->long_side) best = EmbeddedJpeg{p, c.length, c.maxdim};
    p += c.length;
  }
  return best;
}

}  // namespace

std::optional<EmbeddedJpeg> find_embedded_jpeg(std::string_view bytes) {
  MemorySource source(bytes);
  return search(source);
}

std::optional<EmbeddedJpeg> find_embedded_jpeg(FileWindow& file, PreviewCopy* copy) {
  std::optional<EmbeddedJpeg> found;
  {
    FileSource source(file, copy);
    found = search(source);
    if (!source.gave_up() || file.failed()) return found;
  }
  PooledFile whole;
  if (!whole.read(file.path()) || whole.bytes().size() != file.size()) {
    file.mark_failed();
    return std::nullopt;
  }
  return find_embedded_jpeg(whole.bytes());
}

}  // namespace quorvel::pipeline
