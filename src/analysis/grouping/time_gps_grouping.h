#pragma once
// Grouping without pixels: photos taken within some minutes of each other, or
// within some metres of each other, read from each image's EXIF data. The same
// capture information is the pre-filter of the hash and embedding methods.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/grouping/index_groups.h"
#include "analysis/job_progress.h"
#include "analysis/similarity_options.h"

namespace quorvel::analysis {

struct GeoPosition {
  double latitude = 0;   // degrees, north positive
  double longitude = 0;  // degrees, east positive
};

struct CaptureInfo {
  std::optional<std::int64_t> time;  // seconds since 1970, the EXIF date-time read as UTC
  std::optional<GeoPosition> position;
};

struct PairFilter {
  std::optional<std::uint32_t> time_window_seconds;
  std::optional<std::uint32_t> gps_radius_meters;
  bool any() const { return time_window_seconds || gps_radius_meters; }
};

inline PairFilter pair_filter(const EffectiveOptions& options) {
  return {options.time_window_seconds, options.gps_radius_meters};
}

// One per path, in path order; reports base .. 85 while reading, then 85.
std::vector<CaptureInfo> collect_capture_info(const std::vector<std::string>& paths, bool need_time,
                                              bool need_position, std::uint8_t base, JobProgress& progress);
// Empty when the job is cancelled or the file has no usable EXIF data.
CaptureInfo read_capture_info(const std::string& path, bool need_time, bool need_position,
                              const JobProgress* progress = nullptr);

// Haversine distance on a sphere of 6371 km.
double gps_distance_m(const GeoPosition& a, const GeoPosition& b);
bool exif_pair_matches(const PairFilter& filter, const std::vector<CaptureInfo>& info, std::size_t j, std::size_t k);

// Empty when cancelled (the driver then answers null).
IndexGroups group_by_capture_time(const std::vector<std::string>& paths, const EffectiveOptions& options,
                                  JobProgress& progress);
IndexGroups group_by_gps_distance(const std::vector<std::string>& paths, const EffectiveOptions& options,
                                  JobProgress& progress);
// The same over capture information already read (tests).
IndexGroups group_capture_times(const std::vector<CaptureInfo>& info, const EffectiveOptions& options,
                                JobProgress& progress);
IndexGroups group_gps_distances(const std::vector<CaptureInfo>& info, const EffectiveOptions& options,
                                JobProgress& progress);

// The sets of a union-find forest with at least two members.
IndexGroups union_find_groups(std::vector<std::size_t>& parent);

}  // namespace quorvel::analysis
