/*
 * Reads capture times and positions in parallel, then joins images into groups with a union-find
 * forest over their indices. collect_capture_info fills one slot per path, so the indices in a
 * group refer to the path list. The time method scans a sorted list, the GPS method compares
 * pairs, and each can take the other quantity as an extra condition. Groups are chains: if A joins
 * B and B joins C, all three end up together even when A and C are further apart than the limit.
 * Reading reports up to 85 percent and the grouping loops 85 to 98.
 */
#include "analysis/grouping/time_gps_grouping.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <memory>

#include <oneapi/tbb/parallel_for.h>

#include "browser/capture_time.h"
#include "browser/exif_container.h"
#include "core/file_ops.h"
#include "core/json.h"
#include "container/exif_tags.h"

namespace quorvel::analysis {

namespace {

using browser::ExifDirectory;
using browser::ExifFields;
using namespace pipeline::exif_tag;

std::optional<double> read_gps_coordinate(const ExifFields& exif, std::uint16_t value_tag, std::uint16_t ref_tag) {
  const browser::ExifValue* value = exif.find(value_tag, ExifDirectory::gps);
  const browser::ExifValue* ref = exif.find(ref_tag, ExifDirectory::gps);
  if (!value || !ref) return std::nullopt;
  if (value->type != pipeline::kRational || value->count < 3 || value->bytes.size() < 24) return std::nullopt;
  // The rationals as stored: unsigned 32-bit numerator and denominator each.
  auto u32 = [&](std::size_t at) {
    // Read as unsigned char so that bytes above 127 do not widen to negative numbers; the lowest
    // byte comes first.
    const auto* p = reinterpret_cast<const unsigned char*>(value->bytes.data()) + at;
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
  };
  auto part = [&](std::size_t i) { return static_cast<double>(u32(8 * i)) / static_cast<double>(u32(8 * i + 4)); };
  double degrees = (part(0) + part(1) / 60.0) + part(2) / 3600.0;
  if (ref->type == pipeline::kAscii && !ref->bytes.empty() && (ref->bytes[0] == 'S' || ref->bytes[0] == 'W'))
    degrees = -degrees;
  return degrees;
}

std::optional<std::int64_t> read_date_time_original(const ExifFields& exif) {
  const browser::ExifValue* value = exif.find(kDateTimeOriginal, ExifDirectory::exif);
  if (!value || value->type != pipeline::kAscii || value->count == 0) return std::nullopt;
  std::string bytes = value->bytes;
  // The first component: the text up to its terminating NUL.
  if (auto nul = bytes.find('\0'); nul != std::string::npos) bytes.resize(nul);
  if (!is_valid_utf8(bytes)) return std::nullopt;
  return browser::parse_exif_date_time(bytes);
}

// Follows the parents up to the root and points each visited node at its grandparent, which
// shortens later searches. In the chain 3, 2, 1, 0, a search from 3 sets parent[3] to 1, goes on
// at 1 and answers 0.
std::size_t find_root(std::vector<std::size_t>& parent, std::size_t a) {
  while (parent[a] != a) {
    parent[a] = parent[parent[a]];
    a = parent[a];
  }
  return a;
}

void join(std::vector<std::size_t>& parent, std::size_t a, std::size_t b) {
  const std::size_t ra = find_root(parent, a);
  const std::size_t rb = find_root(parent, b);
  // The roots are linked, not a and b themselves: giving a a new parent would cut it off from the
  // rest of its set.
  if (ra != rb) parent[ra] = rb;
}

// Maps position p of w in a grouping loop to 85 .. 98: p = 50 of 100 gives 7 + 85 = 92. w must not
// be 0, which holds because the callers use it only inside a loop over w items.
std::uint8_t loop_percent(std::size_t p, std::size_t w) { return static_cast<std::uint8_t>(p * 14 / w + 85); }

bool within_radius(const CaptureInfo& a, const CaptureInfo& b, std::uint32_t radius) {
  if (!a.position || !b.position) return false;
  const double d = gps_distance_m(*a.position, *b.position);
  // A distance equal to the radius still matches; a NaN distance does not.
  return !std::isnan(d) && static_cast<double>(radius) >= d;
}

}  // namespace

CaptureInfo read_capture_info(const std::string& path, bool need_time, bool need_position, const JobProgress* progress) {
  CaptureInfo info;
  if (progress && progress->cancelled()) return info;
  // Regular files only (a FIFO under a photo's name would hold the pass); the
  // library then reads the very file that was checked, through its descriptor.
  // Unreadable files and files without EXIF data simply carry no information.
  auto file = fs::ReadableFile::open(path);
  if (!file) return info;
  const auto exif = browser::read_any_exif_block(*file, path);
  if (!exif) return info;
  if (need_time) info.time = read_date_time_original(*exif);
  if (need_position) {
    auto latitude = read_gps_coordinate(*exif, kGpsLatitude, kGpsLatitudeRef);
    if (latitude) {
      auto longitude = read_gps_coordinate(*exif, kGpsLongitude, kGpsLongitudeRef);
      // The position is set only when both coordinates were read, so a latitude alone counts as no
      // position.
      if (longitude) info.position = GeoPosition{*latitude, *longitude};
    }
  }
  return info;
}

std::vector<CaptureInfo> collect_capture_info(const std::vector<std::string>& paths, bool need_time,
                                              bool need_position, std::uint8_t base, JobProgress& progress) {
  // Sized before the loop so that each worker writes only its own element: no lock is needed and
  // path order is kept. If neither quantity is wanted, no file is opened and the elements stay
  // empty.
  std::vector<CaptureInfo> info(paths.size());
  if (need_time || need_position) {
    const std::size_t total = std::max<std::size_t>(paths.size(), 1);
    std::atomic<std::size_t> done{0};
    tbb::parallel_for(std::size_t(0), paths.size(), [&](std::size_t i) {
      info[i] = read_capture_info(paths[i], need_time, need_position, &progress);
      const std::size_t d = done.fetch_add(1) + 1;
      // With base 70, 40 of 100 files done gives 70 + 40 * 15 / 100 = 76. base must not exceed 85,
      // or the difference turns negative and wraps in the unsigned product.
      report_progress(progress, static_cast<std::uint8_t>(base + d * (85 - base) / total));
    });
  }
  report_progress(progress, 85);
  return info;
}

double gps_distance_m(const GeoPosition& a, const GeoPosition& b) {
  constexpr double kRadians = 0.017453292519943295;
  const double phi1 = a.latitude * kRadians, phi2 = b.latitude * kRadians;
  const double dphi = phi2 - phi1;
  const double dlambda = (b.longitude - a.longitude) * kRadians;
  const double s1 = std::sin(dphi / 2), s2 = std::sin(dlambda / 2);
  const double h = s1 * s1 + std::cos(phi1) * std::cos(phi2) * s2 * s2;
  // 12742000 is the sphere's diameter in metres; one degree along a meridian comes to about
  // 111195. Should rounding push h above 1, the second root is NaN, which the callers treat as no
  // match.
  return 12742000.0 * std::atan2(std::sqrt(h), std::sqrt(1 - h));
}

// Each filter that is set must hold, and an image lacking the information it needs fails it. With
// no filter set, every pair matches.
bool exif_pair_matches(const PairFilter& filter, const std::vector<CaptureInfo>& info, std::size_t j, std::size_t k) {
  if (filter.time_window_seconds) {
    if (!info[j].time || !info[k].time) return false;
    const std::int64_t gap = *info[j].time - *info[k].time;
    // Made positive before the unsigned cast: a gap of -30 cast directly would become a huge
    // number and miss the window.
    if (static_cast<std::uint64_t>(gap < 0 ? -gap : gap) > *filter.time_window_seconds) return false;
  }
  if (filter.gps_radius_meters && !within_radius(info[j], info[k], *filter.gps_radius_meters)) return false;
  return true;
}

IndexGroups union_find_groups(std::vector<std::size_t>& parent) {
  std::map<std::size_t, std::vector<std::size_t>> members;
  // Indices are visited in ascending order, so each list is ascending and its front is its
  // smallest member. Sorting by that front below makes the order of groups independent of which
  // member became the root.
  for (std::size_t m = 0; m < parent.size(); ++m) members[find_root(parent, m)].push_back(m);
  IndexGroups groups;
  for (auto& [root, list] : members)
    if (list.size() >= 2) groups.push_back(std::move(list));
  std::sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.front() < b.front(); });
  return groups;
}

IndexGroups group_capture_times(const std::vector<CaptureInfo>& info, const EffectiveOptions& options,
                                JobProgress& progress) {
  // The threshold counts minutes here, with 0 taken as 1: 5 becomes 300 seconds. Widening to 64
  // bits before the multiplication prevents overflow.
  const std::int64_t window = std::int64_t(std::max<std::uint32_t>(options.threshold, 1)) * 60;
  std::vector<std::pair<std::int64_t, std::size_t>> timed;
  for (std::size_t i = 0; i < info.size(); ++i)
    if (info[i].time) timed.emplace_back(*info[i].time, i);
  std::sort(timed.begin(), timed.end());
  std::vector<std::size_t> parent(info.size());
  for (std::size_t i = 0; i < parent.size(); ++i) parent[i] = i;
  const std::size_t w = timed.size();
  for (std::size_t p = 0; p < w; ++p) {
    report_progress(progress, loop_percent(p, w));
    if (progress.cancelled()) return {};
    for (std::size_t q = p + 1; q < w; ++q) {
      if (progress.cancelled()) return {};
      // The list is sorted by time, so later entries are at least as far away and the scan can
      // stop. A GPS miss below only skips its pair, since positions follow no such order.
      if (timed[q].first - timed[p].first > window) break;
      const std::size_t a = timed[p].second, b = timed[q].second;
      if (options.gps_radius_meters && !within_radius(info[a], info[b], *options.gps_radius_meters)) continue;
      // With a window of 300 and times 0, 200 and 450, the first joins the second and the second
      // the third, giving one group of three.
      join(parent, a, b);
    }
  }
  return union_find_groups(parent);
}

IndexGroups group_gps_distances(const std::vector<CaptureInfo>& info, const EffectiveOptions& options,
                                JobProgress& progress) {
  // The threshold counts metres here, with 0 taken as 1.
  const double radius = std::max<std::uint32_t>(options.threshold, 1);
  const std::size_t n = info.size();
  std::vector<std::size_t> parent(n);
  for (std::size_t i = 0; i < n; ++i) parent[i] = i;
  for (std::size_t j = 0; j < n; ++j) {
    report_progress(progress, loop_percent(j, n));
    if (progress.cancelled()) return {};
    if (!info[j].position) continue;
    for (std::size_t k = j + 1; k < n; ++k) {
      if (progress.cancelled()) return {};
      if (!info[k].position) continue;
      if (options.time_window_seconds) {
        if (!info[j].time || !info[k].time) continue;
        const std::int64_t gap = *info[j].time - *info[k].time;
        if (static_cast<std::uint64_t>(gap < 0 ? -gap : gap) > *options.time_window_seconds) continue;
      }
      // Joining two members of one set would change nothing, so the costlier distance is not
      // computed for them.
      if (find_root(parent, j) == find_root(parent, k)) continue;
      if (gps_distance_m(*info[j].position, *info[k].position) <= radius) join(parent, j, k);
    }
  }
  return union_find_groups(parent);
}

IndexGroups group_by_capture_time(const std::vector<std::string>& paths, const EffectiveOptions& options,
                                  JobProgress& progress) {
  auto info = collect_capture_info(paths, true, options.gps_radius_meters.has_value(), 0, progress);
  return group_capture_times(info, options, progress);
}

IndexGroups group_by_gps_distance(const std::vector<std::string>& paths, const EffectiveOptions& options,
                                  JobProgress& progress) {
  auto info = collect_capture_info(paths, options.time_window_seconds.has_value(), true, 0, progress);
  return group_gps_distances(info, options, progress);
}

}  // namespace quorvel::analysis
