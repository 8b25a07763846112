/*
 * Keeps one contiguous run of the file, [start_, end_), in the output while a search runs, so that
 * the last step can extend that run or start over. The status is sticky and tests true while
 * nothing has failed; after the first failure no more bytes are written and `finish` returns that
 * error.
 */
#include "pipeline/raw/preview_copy.h"

#include "pipeline/raw/raw.h"

namespace quorvel::pipeline {

void PreviewCopy::follow(std::size_t start) {
  if (!failure_ || (following_ && start_ == start)) return;
  if (end_ > start_) failure_ = out_.truncate(0);
  following_ = static_cast<bool>(failure_);
  start_ = end_ = start;
}

Result<bool> PreviewCopy::copy_to(std::size_t end) {
  const std::uint64_t copied = QV_TRY(out_.copy_from(from_, end_, end - end_));
  end_ += static_cast<std::size_t>(copied);
  return end_ == end;
}

void PreviewCopy::passed(std::size_t at, std::string_view bytes) {
  if (!following_ || at + bytes.size() <= end_) return;
  if (at > end_) {
    auto copied = copy_to(at);
    if (!copied || !*copied) {
      if (!copied) failure_ = copied.failure();
      following_ = false;  // `finish` copies what is missing
      return;
    }
  }
  // With `end_` at 100, 50 bytes read at 80 overlap by 20, so only the last 30 are written and
  // `end_` becomes 130.
  failure_ = out_.write(bytes.substr(end_ - at));
  if (!failure_) {
    following_ = false;
    return;
  }
  end_ = at + bytes.size();
}

Result<bool> PreviewCopy::finish(const EmbeddedJpeg& found) {
  QV_CHECK(failure_);
  const std::size_t end = found.offset + found.length;
  if (start_ != found.offset) {
    QV_CHECK(out_.truncate(0));
    start_ = end_ = found.offset;
  }
  if (end_ == end) return true;
  return copy_to(end);
}

}  // namespace quorvel::pipeline
