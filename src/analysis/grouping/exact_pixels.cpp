/*
 * Groups images whose decoded pixels are identical. A pool computes one optional 64-bit key per
 * image into a slot of its own, then a single pass collects equal keys and puts the groups in
 * order. Images without a key are left out.
 */
#include "analysis/grouping/exact_pixels.h"

#include <algorithm>
#include <atomic>
#include <unordered_map>

#include "analysis/analysis_loader.h"
#include "analysis/pass_pool.h"
#include "core/file_ops.h"
#include "core/siphash.h"
#include "pipeline/image/layouts.h"

namespace quorvel::analysis {

namespace {

struct KeyCounters {
  std::atomic<std::size_t> done{0};
  // Kept at 1 or more, because the progress calculation divides by it.
  std::size_t total = 1;
};

std::optional<std::uint64_t> exact_image_key(AnalysisContext& context, const std::string& path, JobProgress& progress,
                                             KeyCounters& counters) {
  if (progress.cancelled()) return std::nullopt;
  auto source = load_image_for_analysis(context, path);
  auto picture = decode_file_by_extension(source ? *source : path);
  // A second attempt on the photo itself, for when the file the loader supplied does not decode.
  if (!picture) picture = decode_file_by_extension(path);
  std::optional<std::uint64_t> key;
  if (picture) {
    key = pixel_key(*picture);
  } else if (auto bytes = fs::read_file(path)) {
    key = byte_key(*bytes);
  }
  shell::prune_cache_throttled(context.throttle);
  // fetch_add returns the old count, so adding 1 gives this image's own place. With three images
  // the reports are 33, 66 and 99.
  const std::size_t d = counters.done.fetch_add(1) + 1;
  report_progress(progress, static_cast<std::uint8_t>(d * 99 / counters.total));
  return key;
}

}  // namespace

// The size goes in first, so a 2 × 3 and a 3 × 2 picture with the same bytes are hashed
// differently.
std::optional<std::uint64_t> pixel_key(const pipeline::Raster& picture) {
  SipHasher13 hasher;
  hasher.write_u32(picture.width());
  hasher.write_u32(picture.height());
  using pipeline::Channels;
  using pipeline::Sample;
  if (picture.sample() == Sample::u8 && picture.channels() == Channels::rgba) {
    for (std::uint32_t y = 0; y < picture.height(); ++y) hasher.write(picture.row(y), picture.row_bytes());
  } else if (picture.sample() == Sample::u8 && picture.channels() == Channels::rgb) {
    std::vector<std::uint8_t> row(std::size_t(picture.width()) * 4);
    for (std::uint32_t y = 0; y < picture.height(); ++y) {
      const std::uint8_t* in = picture.row(y);
      for (std::uint32_t x = 0; x < picture.width(); ++x) {
        row[4 * x] = in[3 * x];
        row[4 * x + 1] = in[3 * x + 1];
        row[4 * x + 2] = in[3 * x + 2];
        // Opaque alpha is filled in so that an RGB picture gets the same key as an RGBA one with
        // equal colours and alpha 255.
        row[4 * x + 3] = 255;
      }
      hasher.write(row.data(), row.size());
    }
  } else {
    auto rgba = pipeline::to_rgba8(picture);
    if (!rgba) return std::nullopt;
    for (std::uint32_t y = 0; y < rgba->height(); ++y) hasher.write(rgba->row(y), rgba->row_bytes());
  }
  return hasher.finish();
}

std::uint64_t byte_key(std::string_view file_bytes) {
  SipHasher13 hasher;
  hasher.write(file_bytes);
  return hasher.finish();
}

IndexGroups group_by_exact_key(const std::vector<std::string>& paths, JobProgress& progress) {
  AnalysisContext context = AnalysisContext::for_images(paths);
  KeyCounters counters;
  counters.total = std::max<std::size_t>(paths.size(), 1);
  // Sized before the pool starts, so each job writes only its own element and no lock is needed.
  std::vector<std::optional<std::uint64_t>> keys(paths.size());
  for_each_image_in_pool(paths.size(),
                         [&](std::size_t i) { keys[i] = exact_image_key(context, paths[i], progress, counters); });

  std::unordered_map<std::uint64_t, std::vector<std::size_t>> by_key;
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (keys[i]) by_key[*keys[i]].push_back(i);
  IndexGroups groups;
  for (auto& [key, members] : by_key)
    if (members.size() >= 2) groups.push_back(std::move(members));
  // The map yields its groups in no fixed order; sorting by first member restores the order
  // IndexGroups promises. Members are already ascending because indices were added in order.
  std::sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.front() < b.front(); });
  finish_analysis_pass(context);
  return groups;
}

}  // namespace quorvel::analysis
