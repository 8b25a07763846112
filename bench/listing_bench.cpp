// listing_bench [--dir DIR] [--jpegs N] [--pairs N] [--keep]
// listing_bench --make DIR N              a folder of N JPEG files with EXIF dates
// listing_bench --list DIR cold|warm      one timed listing, "total_ms <ms>"
//
// Builds two synthetic folders (N JPEG files with EXIF dates; N RAW+JPEG pairs
// whose RAW files are TIFF-structured with the date in the Exif IFD) and times
// `browse_directory` sorted by capture time through the command registry:
// cold (empty capture-time cache) and warm (cache filled by an earlier
// listing), against `find -printf '%T@ %s %p\n'` over the same folder (the
// stat floor) and `exiftool -fast2 -DateTimeOriginal` (a peer reader). The files
// sit in the page cache in every run; "cold" is about the capture-time cache.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "app/commands.h"
#include "app/registry.h"
#include "browser/taken_at_cache.h"
#include "photo_fixtures.h"
#include "platform/headless/headless_host.h"
#include "shell/window_jobs.h"

namespace {

using namespace quorvel;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A file that can't be opened ends the whole program, because a folder with gaps would fail the
// image count check in Bench::list. The given mtime makes the folder the same on each run.
void write_file(const std::string& path, const std::string& bytes, long mtime) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  // Set only after fclose, since flushing buffered bytes would move the modification time back to
  // now.
  const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// The picture is encoded once and only the EXIF block differs between files, which keeps building
// thousands of them cheap. For i = 2 the file is IMG_00002.JPG with mtime 1600000074.
void make_jpeg_folder(const std::string& folder, int count) {
  std::filesystem::create_directories(folder);
  const std::string base = fixtures::make_jpeg(160, 120, 1);
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%05d.JPG", i);
    const std::string tiff = fixtures::exif_tiff(fixtures::spread_date_text(i), fixtures::spread_date_text(i + 1));
    write_file(folder + "/" + name, fixtures::insert_app1(base, fixtures::exif_app1_contents(tiff)),
               1600000000 + i * 37);
  }
}

// Writes two files per index, but main passes `pairs` as the expected image count, so the listing
// has to return each pair as one image. Both files share the stem and the mtime.
void make_pair_folder(const std::string& folder, int count) {
  std::filesystem::create_directories(folder);
  const std::string jpeg = fixtures::make_jpeg(160, 120, 2);
  // The same 64 KiB of filler follows each TIFF block. The TIFF part stays first because its
  // offsets count from the start of the file.
  const std::string sensor_data(64 * 1024, '\x5A');
  for (int i = 0; i < count; ++i) {
    char stem[32];
    std::snprintf(stem, sizeof stem, "DSC_%05d", i);
    const std::string tiff = fixtures::exif_tiff(fixtures::spread_date_text(i), fixtures::spread_date_text(i + 3));
    write_file(folder + "/" + stem + ".NEF", tiff + sensor_data, 1600000000 + i * 41);
    write_file(folder + "/" + stem + ".JPG",
               fixtures::insert_app1(jpeg,
                                     fixtures::exif_app1_contents(fixtures::exif_tiff(fixtures::spread_date_text(i)))),
               1600000000 + i * 41);
  }
}

// The time includes starting the shell and the program. A failing command is only reported and its
// time still returned, so a missing exiftool doesn't stop the benchmark.
double time_shell(const std::string& command) {
  auto start = Clock::now();
  int status = std::system(command.c_str());
  double t = seconds_since(start);
  if (status != 0) std::cerr << "command failed (" << status << "): " << command << "\n";
  return t;
}

// The registry holds the addresses of host and states, so both are declared before it and are
// destroyed after it. The cache is shared with states; the extra pointer lets forget() reach it
// between listings.
struct Bench {
  platform::HeadlessHost host{[](std::string_view, const Json&) {}};
  app::StateStore states;
  app::Registry registry{app::Services{&host, &states, &BlockingPool::shared()}};
  std::shared_ptr<browser::TakenAtCache> cache;

  Bench() {
    states.manage(std::make_shared<shell::BrowseJobs>());
    cache = browser::load_taken_at_cache(std::nullopt);
    states.manage(cache);
    app::register_all_commands(registry);
  }

  // Returns seconds for the command call alone. A failed listing or a wrong image count exits,
  // since its time could not be compared with the others.
  double list(const std::string& folder, std::size_t expected) {
    auto start = Clock::now();
    auto outcome = app::call_command(registry, "browse_directory",
                                     {{"path", folder}, {"sortKey", "takenAt"}, {"sortDirection", "asc"}});
    // Taken before the result is examined, so the checks below don't count.
    double t = seconds_since(start);
    if (!outcome) {
      std::cerr << "browse_directory failed: " << outcome.error() << "\n";
      std::exit(1);
    }
    if ((*outcome)["images"].size() != expected) {
      std::cerr << "unexpected image count " << (*outcome)["images"].size() << "\n";
      std::exit(1);
    }
    return t;
  }
  void forget() { cache->forget_loaded(); }
};

// Needs at least one value: for an empty vector min_element returns end(), which must not be
// dereferenced.
double best(std::vector<double> v) { return *std::min_element(v.begin(), v.end()); }
// Sorts its own copy, so the caller's order stays. Five values give index 2, the middle one; an
// even count gives the upper of the two middle values. The vector must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The order of the loops matters: the cold runs leave the cache filled for the warm ones. Times
// are kept in seconds and multiplied by 1e3 only for printing.
void report(const std::string& title, Bench& bench, const std::string& folder, std::size_t images, bool run_exiftool) {
  // The doubled backslash leaves \n for find to expand itself.
  const std::string find = "find '" + folder + "' -printf '%T@ %s %p\\n' > /dev/null";
  time_shell(find);  // warm the page cache and the dentries
  std::vector<double> floor, cold, warm;
  for (int i = 0; i < 5; ++i) floor.push_back(time_shell(find));
  for (int i = 0; i < 5; ++i) {
    // Needed before every run, as each listing fills the cache again.
    bench.forget();
    cold.push_back(bench.list(folder, images));
  }
  // No forget() here: the last cold run has filled the cache, so even the first of these is warm.
  for (int i = 0; i < 5; ++i) warm.push_back(bench.list(folder, images));
  std::printf("\n%s (%zu listed images)\n", title.c_str(), images);
  std::printf("  stat floor (find -printf)        best %8.1f ms  median %8.1f ms\n", best(floor) * 1e3,
              median(floor) * 1e3);
  std::printf("  browse_directory takenAt, cold   best %8.1f ms  median %8.1f ms\n", best(cold) * 1e3,
              median(cold) * 1e3);
  std::printf("  browse_directory takenAt, warm   best %8.1f ms  median %8.1f ms\n", best(warm) * 1e3,
              median(warm) * 1e3);
  std::printf("  warm / stat floor                %8.2f x (medians)\n", median(warm) / median(floor));
  if (run_exiftool) {
    const double exiftool = time_shell("exiftool -q -fast2 -DateTimeOriginal '" + folder + "' > /dev/null");
    std::printf("  exiftool -fast2 -DateTimeOriginal      %8.1f ms (one run)\n", exiftool * 1e3);
    // Above 1 means exiftool took longer than a cold listing; 900 ms against 300 ms prints 3.0.
    std::printf("  exiftool / cold                  %8.1f x (cold median)\n", exiftool / median(cold));
  }
}

// One listing sorted by capture time, as compare-peers.sh times it against its
// peers: cold with no capture time cached, warm after an untimed listing
// filled the cache.
int list_once(const std::string& folder, const std::string& mode) {
  if (mode != "cold" && mode != "warm") {
    std::cerr << "listing_bench --list DIR cold|warm\n";
    return 2;
  }
  std::size_t images = 0;
  // Counts only the upper-case extension that make_jpeg_folder writes. The total is what list()
  // demands from the command.
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.is_regular_file() && entry.path().extension() == ".JPG") ++images;
  Bench bench;
  // The time of this filling run is dropped.
  if (mode == "warm") bench.list(folder, images);
  std::printf("total_ms %.3f\n", bench.list(folder, images) * 1e3);
  return 0;
}

}  // namespace

// --make and --list are matched first, with exactly three arguments after the program name,
// because the option loop below would reject them.
int main(int argc, char** argv) {
  if (argc == 4 && !std::strcmp(argv[1], "--make")) {
    make_jpeg_folder(argv[2], std::atoi(argv[3]));
    return 0;
  }
  if (argc == 4 && !std::strcmp(argv[1], "--list")) return list_once(argv[2], argv[3]);
  std::string dir = (std::filesystem::temp_directory_path() / "quorvel-listing-bench").string();
  int jpegs = 10000, pairs = 2000;
  bool keep = false, exiftool = true;
  for (int i = 1; i < argc; ++i) {
    // An option that takes a value matches only if another argument follows, so a trailing --dir
    // ends in the usage message.
    if (!std::strcmp(argv[i], "--dir") && i + 1 < argc) dir = argv[++i];
    else if (!std::strcmp(argv[i], "--jpegs") && i + 1 < argc) jpegs = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--pairs") && i + 1 < argc) pairs = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--keep")) keep = true;
    else if (!std::strcmp(argv[i], "--no-exiftool")) exiftool = false;
    else {
      std::cerr << "usage: listing_bench [--dir DIR] [--jpegs N] [--pairs N] [--keep] [--no-exiftool]\n"
                   "       listing_bench --make DIR N | --list DIR cold|warm\n";
      return 2;
    }
  }
  // Clears everything under dir first. Files left by an earlier --keep run with a larger count
  // would otherwise be listed too and fail the image count check.
  std::filesystem::remove_all(dir);
  auto start = Clock::now();
  make_jpeg_folder(dir + "/jpegs", jpegs);
  make_pair_folder(dir + "/pairs", pairs);
  std::printf("fixtures: %d JPEG files, %d RAW+JPEG pairs in %s (%.1f s)\n", jpegs, pairs, dir.c_str(),
              seconds_since(start));
  std::printf("threads: %u hardware\n", std::thread::hardware_concurrency());

  // One Bench serves both folders; report() empties the cache before its cold runs, so the first
  // folder doesn't affect the second.
  Bench bench;
  report("JPEG folder", bench, dir + "/jpegs", static_cast<std::size_t>(jpegs), exiftool);
  report("RAW+JPEG folder", bench, dir + "/pairs", static_cast<std::size_t>(pairs), exiftool);
  if (!keep) std::filesystem::remove_all(dir);
  return 0;
}
