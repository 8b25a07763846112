// capture_cache_bench [--program ORBISK_CALL] [--dir DIR] [--runs N] [--listing N] [--legacy] [--keep]
//
// What the capture-time cache costs a start of the program and a listing.
//
// Start-up: the cache is filled with 0, 1k, 10k, 50k and 200k entries spread
// over folders of 5,000 images, and `orbisk-call check_file_exists` (a start
// with no work) is run against each; its wall time and peak memory are printed
// next to the empty-cache start. Listing: a folder of N JPEG files (50,000 by
// default) is listed by date taken with an empty cache (cold), again (warm),
// and again after 150,000 entries of other folders were added (warm among
// others); the peak memory of each run is printed next to the cold one.
//
// The cache is filled through the cache's own code, so the files are in the
// form this build writes. --legacy writes the one-file form of earlier
// versions instead ("taken-at-cache.json"), for measuring a build that reads
// that form (pass its orbisk-call with --program) or the first start after an
// update. Every child runs with its own XDG folders under DIR.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "browser/taken_at_cache.h"
#include "photo_fixtures.h"

extern char** environ;

namespace {

using namespace quorvel;
using Clock = std::chrono::steady_clock;

struct Options {
  std::string program = ORBISK_CALL;
  std::string dir = (std::filesystem::temp_directory_path() / "quorvel-capture-cache-bench").string();
  int runs = 5;
  int listing = 50000;
  bool legacy = false;
  bool keep = false;
};

struct Run {
  double seconds = 0;      // wall time
  double cpu_seconds = 0;  // user and system time: less disturbed by other load
  long peak_kib = 0;
};

// Runs the program with the per-user folders of `home`; output goes nowhere.
Run run_program(const Options& o, const std::string& home, const std::vector<std::string>& args) {
  std::vector<std::string> env_text = {"XDG_CACHE_HOME=" + home + "/cache", "XDG_CONFIG_HOME=" + home + "/config",
                                       "XDG_DATA_HOME=" + home + "/data", "HOME=" + home};
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    if (entry.starts_with("XDG_CACHE_HOME=") || entry.starts_with("XDG_CONFIG_HOME=") ||
        entry.starts_with("XDG_DATA_HOME=") || entry.starts_with("HOME="))
      continue;
    env_text.emplace_back(entry);
  }
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text = {o.program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, o.program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
    std::perror(o.program.c_str());
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
  Run run{std::chrono::duration<double>(Clock::now() - start).count(), secs(usage.ru_utime) + secs(usage.ru_stime),
          usage.ru_maxrss};
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::cerr << "the program failed: " << argv_text[1] << "\n";
    std::exit(1);
  }
  return run;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string cache_file_of(const std::string& home) { return home + "/cache/dev.local.orbisk/taken-at-cache.json"; }

std::string member_text(const std::string& path, const browser::CachedTimestamp& e) {
  return "\"" + path + "\":{\"stamp\":{\"size\":" + std::to_string(e.stamp.size) + ",\"modified\":[" +
         std::to_string(e.stamp.modified->first) + "," + std::to_string(e.stamp.modified->second) +
         "]},\"taken_at\":" + std::to_string(*e.taken_at) + "}";
}

// `count` entries of images that need not exist, 5,000 per folder, in folders
// named after `tag` so that two fillings never meet.
void fill_cache_here(const Options& o, const std::string& home, int count, const std::string& tag) {
  std::filesystem::create_directories(home + "/cache/dev.local.orbisk");
  const std::string file = cache_file_of(home);
  auto entry_of = [](int i) {
    return browser::CachedTimestamp{browser::FileStamp{2'000'000u + static_cast<std::uint64_t>(i) * 7,
                                                       {{1'600'000'000u + static_cast<std::uint64_t>(i) * 37, 123456}}},
                                    1'500'000'000 + static_cast<std::int64_t>(i) * 60};
  };
  auto path_of = [&](int i) {
    char text[160];
    std::snprintf(text, sizeof text, "/home/photographer/Pictures/%s/%04d-%02d shoot/DSC_%05d.NEF", tag.c_str(),
                  2010 + i / 60000, 1 + (i / 5000) % 12, i % 5000);
    return std::string(text);
  };
  if (o.legacy) {
    std::string text;
    if (std::filesystem::exists(file)) {
      FILE* in = std::fopen(file.c_str(), "rb");
      char buffer[65536];
      for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) text.append(buffer, n);
      std::fclose(in);
    }
    if (text.size() < 2) text = "{}";
    text.pop_back();
    for (int i = 0; i < count; ++i) {
      if (text.size() > 1) text.push_back(',');
      text += member_text(path_of(i), entry_of(i));
    }
    text.push_back('}');
    FILE* out = std::fopen(file.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
    return;
  }
  browser::TakenAtCache cache(file);
  for (int i = 0; i < count; ++i) cache.store(path_of(i), entry_of(i));
  cache.save();
}

// In a child process: a spawned program's peak memory counts the memory of
// the process that spawned it, which must therefore stay small.
void fill_cache(const Options& o, const std::string& home, int count, const std::string& tag) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    fill_cache_here(o, home, count, tag);
    std::_Exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::cerr << "filling the cache failed\n";
    std::exit(1);
  }
}

void make_jpeg_folder(const std::string& folder, int count) {
  std::filesystem::create_directories(folder);
  const std::string base = fixtures::make_jpeg(160, 120, 1);
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/IMG_%05d.JPG", i);
    const std::string tiff = fixtures::exif_tiff(fixtures::spread_date_text(i));
    const std::string bytes = fixtures::insert_app1(base, fixtures::exif_app1_contents(tiff));
    FILE* f = std::fopen((folder + name).c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

struct Series {
  std::vector<double> wall, cpu, peak;
  void add(const Run& r) {
    wall.push_back(r.seconds);
    cpu.push_back(r.cpu_seconds);
    peak.push_back(static_cast<double>(r.peak_kib) / 1024);
  }
  double best_wall() const { return *std::min_element(wall.begin(), wall.end()); }
};

void start_up(const Options& o) {
  std::printf("start-up: orbisk-call check_file_exists, %d runs each (%s form); medians unless named\n", o.runs,
              o.legacy ? "one-file" : "folder-file");
  std::printf("  %8s  %9s  %9s  %9s  %9s  %7s  %7s  %8s\n", "entries", "best ms", "wall ms", "cpu ms", "peak MiB",
              "wall x", "cpu x", "memory x");
  Series empty;
  for (int count : {0, 1000, 10000, 50000, 200000}) {
    const std::string home = o.dir + "/start-" + std::to_string(count);
    std::filesystem::remove_all(home);
    if (count > 0) fill_cache(o, home, count, "start");
    Series series;
    for (int i = 0; i < o.runs; ++i) series.add(run_program(o, home, {"check_file_exists", R"({"path":"/"})"}));
    if (count == 0) empty = series;
    std::printf("  %8d  %9.1f  %9.1f  %9.1f  %9.1f  %7.2f  %7.2f  %8.2f\n", count, series.best_wall() * 1e3,
                median(series.wall) * 1e3, median(series.cpu) * 1e3, median(series.peak),
                median(series.wall) / median(empty.wall), median(series.cpu) / median(empty.cpu),
                median(series.peak) / median(empty.peak));
  }
}

void listing(const Options& o) {
  const std::string folder = o.dir + "/photos";
  if (!std::filesystem::exists(folder + "/IMG_00000.JPG")) make_jpeg_folder(folder, o.listing);
  const std::string args = R"({"path":")" + folder + R"(","sortKey":"takenAt","sortDirection":"asc"})";
  const std::string home = o.dir + "/listing";
  // Every run finds the same files in the page cache.
  std::filesystem::remove_all(home);
  run_program(o, home, {"browse_directory", args});
  Series cold, warm, among;
  for (int i = 0; i < o.runs; ++i) {
    std::filesystem::remove_all(home);
    cold.add(run_program(o, home, {"browse_directory", args}));
    warm.add(run_program(o, home, {"browse_directory", args}));
    fill_cache(o, home, 150000, "others");
    among.add(run_program(o, home, {"browse_directory", args}));
  }
  std::printf("\nlisting: browse_directory of %d JPEG files by date taken, %d runs each (medians)\n", o.listing,
              o.runs);
  std::printf("  %-28s  %9s  %9s  %9s  %8s\n", "", "wall ms", "cpu ms", "peak MiB", "memory x");
  auto line = [&](const char* label, const Series& s) {
    std::printf("  %-28s  %9.1f  %9.1f  %9.1f  %8.2f\n", label, median(s.wall) * 1e3, median(s.cpu) * 1e3,
                median(s.peak), median(s.peak) / median(cold.peak));
  };
  line("cold (empty cache)", cold);
  line("warm (this folder cached)", warm);
  line("warm, 150k others cached", among);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--program") && i + 1 < argc) o.program = argv[++i];
    else if (!std::strcmp(argv[i], "--dir") && i + 1 < argc) o.dir = argv[++i];
    else if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) o.runs = std::max(1, std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "--listing") && i + 1 < argc) o.listing = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--legacy")) o.legacy = true;
    else if (!std::strcmp(argv[i], "--keep")) o.keep = true;
    else {
      std::cerr << "usage: capture_cache_bench [--program ORBISK_CALL] [--dir DIR] [--runs N] [--listing N] "
                   "[--legacy] [--keep]\n";
      return 2;
    }
  }
  std::printf("program: %s\n", o.program.c_str());
  std::filesystem::create_directories(o.dir);
  start_up(o);
  if (o.listing > 0) listing(o);
  if (!o.keep) std::filesystem::remove_all(o.dir);
  return 0;
}
