// Capture-time and GPS grouping: the EXIF reading of times and positions, the
// pair filter, and the union-find groupings of the two EXIF methods.

#include <sys/stat.h>

#include <chrono>
#include <cmath>

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>

#include "analysis/focus/nikon_af.h"
#include "analysis/grouping/time_gps_grouping.h"
#include "core/exiv2_library.h"
#include "similarity_support.h"
#include "support/fifo.h"
#include "support/temp_dir.h"

namespace quorvel::analysis {
namespace {

// Has no channel to send to and its own cancel flag, for groupings whose progress messages the
// test does not look at.
JobProgress quiet_progress() { return JobProgress(nullptr, shell::make_cancel_flag()); }

// Times are in seconds; the position stays missing, which is different from a position of 0, 0.
CaptureInfo at(std::int64_t time) { return CaptureInfo{time, std::nullopt}; }
// Without the last argument the image has a position but no time.
CaptureInfo where(double lat, double lon, std::optional<std::int64_t> time = {}) {
  return CaptureInfo{time, GeoPosition{lat, lon}};
}

// The unit depends on the method under test: minutes for group_capture_times, metres for
// group_gps_distances. The other options keep their defaults, so a test that needs a second filter
// sets it on the result.
EffectiveOptions with_threshold(std::uint32_t threshold) {
  EffectiveOptions o;
  o.threshold = threshold;
  return o;
}

TEST(CaptureTimeGrouping, WindowIsThresholdMinutesAndChains) {
  struct Case {
    std::uint32_t threshold;
    std::vector<CaptureInfo> info;
    IndexGroups expected;
  };
  // Groups hold indices into info in ascending order, not in order of time: the third case lists
  // its images as 720, 0, 480, 240 and still expects 0, 1, 2, 3. Its first and last image are 720
  // s apart, beyond the 300 s window, and join through steps of 240 s. In the first case 1060 to
  // 1121 is 61 s, so the third image stays alone, and a lone image is no group.
  const Case cases[] = {
      // Threshold 0 still means one minute.
      {0, {at(1000), at(1060), at(1121)}, {{0, 1}}},
      // Exactly 300 s apart with 5 minutes: grouped; 301 s: not.
      {5, {at(0), at(300), at(10000), at(10301)}, {{0, 1}}},
      // 4, 8 and 12 minutes after the first: one chain of four.
      {5, {at(720), at(0), at(480), at(240)}, {{0, 1, 2, 3}}},
      // Images without a time take part in no group.
      {5, {at(0), CaptureInfo{}, at(10)}, {{0, 2}}},
  };
  for (const auto& c : cases) {
    auto progress = quiet_progress();
    EXPECT_EQ(group_capture_times(c.info, with_threshold(c.threshold), progress), c.expected) << c.threshold;
  }
}

TEST(CaptureTimeGrouping, GpsFilterJoinsAcrossANeighbourWithoutPosition) {
  EffectiveOptions options = with_threshold(5);
  options.gps_radius_meters = 50;
  // Image 1 lies between 0 and 2 in time but has no position, so comparing direct neighbours in
  // time would lose the pair. Images 0 and 2 are 20 s and about 11 m apart and join; image 3 is
  // within the time window but about 111 km away.
  const std::vector<CaptureInfo> info{where(35.0, 139.0, 0), CaptureInfo{10, std::nullopt},
                                      where(35.0001, 139.0, 20), where(36.0, 139.0, 30)};
  auto progress = quiet_progress();
  EXPECT_EQ(group_capture_times(info, options, progress), (IndexGroups{{0, 2}}));
}

TEST(GpsGrouping, RadiusAndTimeFilter) {
  // About 11 m per 0.0001 degree of latitude.
  const std::vector<CaptureInfo> info{where(35.0, 139.0, 100), where(35.0001, 139.0, 100), where(35.0002, 139.0, 200),
                                      CaptureInfo{100, std::nullopt}};
  auto progress = quiet_progress();
  // Images 0 and 2 are about 22 m apart, over the 15 m radius; they share a group because each is
  // about 11 m from image 1.
  EXPECT_EQ(group_gps_distances(info, with_threshold(15), progress), (IndexGroups{{0, 1, 2}}));
  EXPECT_EQ(group_gps_distances(info, with_threshold(0), progress), IndexGroups{});  // 1 m
  EffectiveOptions same_time = with_threshold(15);
  // Zero is a real window that demands equal times, unlike an unset one, which filters nothing.
  // Image 2, taken 100 s later, drops out although it is near enough to image 1.
  same_time.time_window_seconds = 0;
  EXPECT_EQ(group_gps_distances(info, same_time, progress), (IndexGroups{{0, 1}}));
}

TEST(GpsGrouping, DistanceAndPairFilter) {
  // One degree along the equator on a sphere of radius 6371000 m: 6371000 · π / 180 ≈ 111194.9.
  EXPECT_NEAR(gps_distance_m({0, 0}, {0, 1}), 111194.9, 0.5);
  EXPECT_TRUE(std::isnan(gps_distance_m({NAN, 0}, {0, 0})));
  // Images 0 and 1 share a place and are 30 s apart, image 2 has an infinite latitude, and image 3
  // has a time but no position.
  const std::vector<CaptureInfo> info{where(10, 10, 0), where(10, 10, 30), where(INFINITY, 10, 0), at(0)};
  // With neither limit set the pair passes, even though image 3 has no position.
  EXPECT_TRUE(exif_pair_matches({}, info, 0, 3));
  // The limit itself counts as inside: 30 s passes a window of 30 and fails one of 29. In the same
  // way a radius of 0 accepts two identical positions.
  EXPECT_TRUE(exif_pair_matches({30, std::nullopt}, info, 0, 1));
  EXPECT_FALSE(exif_pair_matches({29, std::nullopt}, info, 0, 1));
  EXPECT_TRUE(exif_pair_matches({std::nullopt, 0}, info, 0, 1));
  EXPECT_FALSE(exif_pair_matches({std::nullopt, 100000}, info, 0, 2));  // not a number never matches
  EXPECT_FALSE(exif_pair_matches({std::nullopt, 10}, info, 0, 3));
}

// A JPEG with the given EXIF fields, written by the EXIF library itself.
std::string jpeg_with(testing::TempDir& dir, const std::string& name,
                      const std::function<void(Exiv2::ExifData&)>& fill) {
  const std::string path = dir.write(name, testing::jpeg_bytes(testing::pattern_picture(1, 16, 16)));
  prepare_exiv2();
  auto image = Exiv2::ImageFactory::open(path);
  image->readMetadata();
  Exiv2::ExifData exif;
  // Starts from an empty set, so the file ends up with the fields that fill sets and a test can
  // leave one out on purpose.
  fill(exif);
  image->setExifData(exif);
  // setExifData changes just the image object in memory; this call puts the fields into the file.
  image->writeMetadata();
  return path;
}

// Stores the text, such as "35/1 30/1 36/1", as unsigned rationals. The number of rationals is up
// to the caller, which lets a test write too few.
void gps(Exiv2::ExifData& exif, const char* key, const std::string& rationals) {
  Exiv2::URationalValue value;
  value.read(rationals);
  exif[key] = value;
}

// The grouping's own EXIF readers open regular files only: a FIFO under a
// photo's name answers with nothing instead of holding the pass.
TEST(CaptureInfoReading, AFifoNamedLikeAPhotoGivesNothingAtOnce) {
  testing::TempDir dir;
  const std::string fifo = dir.at("pipe.nef");
  // mkfifo creates the entry itself and fails if the name exists, so the path comes from at() and
  // nothing is written there first.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  using std::chrono::seconds;
  // An ordinary open of a FIFO for reading blocks until a writer appears. The call therefore runs
  // under a limit of five seconds, and an empty outer result means that it did not answer.
  auto capture = testing::answer_within(fifo, seconds(5), [&] { return read_capture_info(fifo, true, true); });
  ASSERT_TRUE(capture.has_value()) << "the capture-time reader is waiting for a writer";
  EXPECT_FALSE(capture->time);
  EXPECT_FALSE(capture->position);
  auto af = testing::answer_within(fifo, seconds(5), [&] { return find_af_point(fifo); });
  ASSERT_TRUE(af.has_value()) << "the AF-point reader is waiting for a writer";
  // The outer optional says that the reader answered, the inner one that it found an AF point.
  EXPECT_FALSE(af->has_value());
}

TEST(CaptureInfoReading, TimesAndPositionsFromExif) {
  testing::TempDir dir;
  const auto full = jpeg_with(dir, "full.jpg", [](Exiv2::ExifData& e) {
    e["Exif.Photo.DateTimeOriginal"] = "2021:06:01 10:00:30";
    gps(e, "Exif.GPSInfo.GPSLatitude", "35/1 30/1 36/1");
    e["Exif.GPSInfo.GPSLatitudeRef"] = "S";
    gps(e, "Exif.GPSInfo.GPSLongitude", "139/1 0/1 0/1");
    e["Exif.GPSInfo.GPSLongitudeRef"] = "W";
  });
  auto info = read_capture_info(full, true, true);
  // 2021-06-01 10:00:30 counted as UTC, so the result does not depend on the time zone of the
  // machine.
  EXPECT_EQ(info.time, 1622541630);
  ASSERT_TRUE(info.position);
  // 35° 30′ 36″ is 35 + 0.5 + 0.01 = 35.51 degrees; the references S and W make the values
  // negative.
  EXPECT_DOUBLE_EQ(info.position->latitude, -(35 + 30 / 60.0 + 36 / 3600.0));
  EXPECT_DOUBLE_EQ(info.position->longitude, -139.0);
  // The two flags ask for the time and the position separately; what was not asked for stays empty
  // although the file has it.
  EXPECT_FALSE(read_capture_info(full, false, true).time);
  EXPECT_FALSE(read_capture_info(full, true, false).position);

  const auto lower_ref = jpeg_with(dir, "lower.jpg", [](Exiv2::ExifData& e) {
    gps(e, "Exif.GPSInfo.GPSLatitude", "1/1 0/1 0/1");
    e["Exif.GPSInfo.GPSLatitudeRef"] = "s";
    gps(e, "Exif.GPSInfo.GPSLongitude", "2/1 0/1 0/1");
    e["Exif.GPSInfo.GPSLongitudeRef"] = "E";
  });
  ASSERT_TRUE(read_capture_info(lower_ref, false, true).position);
  // A lower-case "s" does not count as south: the position is kept and its latitude stays
  // positive.
  EXPECT_EQ(read_capture_info(lower_ref, false, true).position->latitude, 1.0);

  const auto zero_denominator = jpeg_with(dir, "zero.jpg", [](Exiv2::ExifData& e) {
    gps(e, "Exif.GPSInfo.GPSLatitude", "1/0 0/1 0/1");
    e["Exif.GPSInfo.GPSLatitudeRef"] = "N";
    gps(e, "Exif.GPSInfo.GPSLongitude", "2/1 0/1 0/1");
    e["Exif.GPSInfo.GPSLongitudeRef"] = "E";
  });
  auto odd = read_capture_info(zero_denominator, false, true);
  // A zero denominator does not discard the position. The latitude comes out as not finite, and
  // the pair filter has to cope with such values.
  ASSERT_TRUE(odd.position);
  EXPECT_FALSE(std::isfinite(odd.position->latitude));
}

TEST(CaptureInfoReading, MalformedFieldsGiveNothing) {
  testing::TempDir dir;
  // Each case spoils the position and the time independently, so one file checks both readers. The
  // longitude is complete in all three, which leaves the latitude as the cause of the missing
  // position.
  const std::function<void(Exiv2::ExifData&)> cases[] = {
      [](Exiv2::ExifData& e) {  // no latitude reference
        gps(e, "Exif.GPSInfo.GPSLatitude", "1/1 0/1 0/1");
        gps(e, "Exif.GPSInfo.GPSLongitude", "2/1 0/1 0/1");
        e["Exif.GPSInfo.GPSLongitudeRef"] = "E";
        e["Exif.Photo.DateTimeOriginal"] = "2021:02:30 10:00:00";  // impossible date
      },
      [](Exiv2::ExifData& e) {  // two rationals only
        gps(e, "Exif.GPSInfo.GPSLatitude", "1/1 0/1");
        e["Exif.GPSInfo.GPSLatitudeRef"] = "N";
        gps(e, "Exif.GPSInfo.GPSLongitude", "2/1 0/1 0/1");
        e["Exif.GPSInfo.GPSLongitudeRef"] = "E";
        e["Exif.Photo.DateTimeOriginal"] = "2021:06:01 10:00:00+09:00";  // trailing zone
      },
      [](Exiv2::ExifData& e) {  // another type
        Exiv2::UShortValue shorts;
        shorts.read("1 2 3");
        e["Exif.GPSInfo.GPSLatitude"] = shorts;
        e["Exif.GPSInfo.GPSLatitudeRef"] = "N";
        gps(e, "Exif.GPSInfo.GPSLongitude", "2/1 0/1 0/1");
        e["Exif.GPSInfo.GPSLongitudeRef"] = "E";
        e["Exif.Image.DateTime"] = "2021:06:01 10:00:00";  // no other date tag counts
      },
  };
  int n = 0;
  for (const auto& fill : cases) {
    auto info = read_capture_info(jpeg_with(dir, "case" + std::to_string(n++) + ".jpg", fill), true, true);
    EXPECT_FALSE(info.position) << n;
    EXPECT_FALSE(info.time) << n;
  }
  // Content that is no image and a path that does not exist both give an empty result, not an
  // exception.
  EXPECT_FALSE(read_capture_info(dir.write("text.jpg", "no image"), true, true).time);
  EXPECT_FALSE(read_capture_info(dir.at("missing.jpg"), true, true).time);
}

TEST(CaptureInfoReading, NoFilterReportsEightyFiveWithoutReading) {
  auto channel = std::make_shared<testing::RecordingChannel>();
  JobProgress progress(channel, shell::make_cancel_flag());
  report_progress(progress, 70);
  // Neither time nor position is asked for, so the paths need not exist. There is still one entry
  // per path, which keeps indices into the result valid.
  auto info = collect_capture_info({"/nonexistent/a.jpg", "/nonexistent/b.jpg"}, false, false, 70, progress);
  EXPECT_EQ(info.size(), 2u);
  EXPECT_EQ(channel->percents(), (std::vector<int>{70, 85}));
}

}  // namespace
}  // namespace quorvel::analysis
