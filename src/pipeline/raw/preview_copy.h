#pragma once
// The copy of a RAW file's embedded preview made while the search walks
// through it. The walk reads every byte of a stream's entropy-coded data; a
// copy made afterwards would read the same megabytes from the page cache a
// second time, so the search hands over the bytes it has just read, still in
// the processor's cache, and the copy writes them out at once. Bytes the walk
// passes over without reading are copied in the kernel.
//
// The search does not know which stream wins until it has seen the whole
// file: it follows each stream that would beat the best so far, and the copy
// begins again from the stream's start. `finish` makes the file hold exactly
// the winner, whatever was followed.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/atomic_file.h"
#include "core/result.h"

namespace quorvel::pipeline {

struct EmbeddedJpeg;

class PreviewCopy {
 public:
  // Copies bytes of the open file `from` into `out`, which is empty.
  PreviewCopy(fs::AtomicFile& out, int from) : out_(out), from_(from) {}

  // The file's bytes from `start` on go into `out` from its beginning.
  void follow(std::size_t start);
  // `bytes` are the file's bytes at `at`, just read; those that continue the
  // copy are written, and a gap before them is copied in the kernel.
  void passed(std::size_t at, std::string_view bytes);
  // The walk through the followed stream is over: the bytes after it are
  // another stream's.
  void stop() { following_ = false; }
  // `out` holds the bytes of `found` and nothing else; false when the file
  // ends before them, the system's error text when writing fails.
  Result<bool> finish(const EmbeddedJpeg& found);

 private:
  Result<bool> copy_to(std::size_t end);

  fs::AtomicFile& out_;
  int from_;
  bool following_ = false;
  std::size_t start_ = 0;
  std::size_t end_ = 0;  // the file's bytes [start_, end_) are in `out`
  Status failure_;
};

}  // namespace quorvel::pipeline
