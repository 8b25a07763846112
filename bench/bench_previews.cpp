// bench_previews: timings of the thumbnail and RAW display-preview paths.
//
//   bench_previews make-jpegs DIR COUNT WIDTH HEIGHT   photo-like JPEG files
//                                                      with EXIF (camera, date)
//   bench_previews make-raws DIR COUNT                 DNG files: 24 MP mosaic
//                                                      and a full JPEG preview
//   bench_previews make-scenes DIR SCENES VARIANTS     photo-like JPEG files,
//                                                      VARIANTS slightly
//                                                      different shots of each
//                                                      scene (for grouping)
//   bench_previews thumbnails DIR [IN_FLIGHT]          cold get_thumbnail of
//                                                      every file (4 in flight
//                                                      unless given), then warm
//                                                      hits
//   bench_previews previews DIR [IN_FLIGHT]            cold decode_raw_for_display
//                                                      (preview extraction), 1
//                                                      and 4 in flight unless
//                                                      given
//
// The cache root is a fresh folder inside DIR for every run. Times are wall
// clock from inside the process; the last line of a run with IN_FLIGHT given
// is "total_ms <milliseconds>" for compare-peers.sh, which times the peer
// programs.

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/file_ops.h"
#include "fixtures/fixtures.h"
#include "container/containers.h"
#include "pipeline/previews/display.h"
#include "container/exif.h"
#include "pipeline/codecs/jpeg_codec.h"
#include "pipeline/image/raster.h"
#include "pipeline/previews/thumbnails.h"
#include "shell/cache_root.h"

namespace {

using namespace quorvel;
using namespace quorvel::pipeline;
using Clock = std::chrono::steady_clock;

// The steady clock never steps back or jumps when the system time is set, so a figure covers real
// elapsed time. The result keeps fractions of a millisecond.
double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Ends the whole process with status 1, also when a worker inside parallel_for calls it. Wrong
// arguments end with status 2 from main instead.
[[noreturn]] void die(const std::string& what) {
  std::cerr << "bench_previews: " << what << "\n";
  std::exit(1);
}

// A failed open leaves the stream in a failed state, so the one test after the write catches that
// case too. An existing file of the same name is replaced.
void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) die("cannot write " + path);
}

// Looks at the folder itself and not below it, and compares the ending with case: "A.JPG" does not
// match ".jpg". A folder that cannot be opened gives an empty list, which the callers report as
// having no files.
std::vector<std::string> files_in(const std::string& dir, const std::string& ext) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      // The size test comes first because the substr offset would wrap round for a name shorter
      // than the ending. It also leaves out a file called just ".jpg".
      if (name.size() > ext.size() && name.substr(name.size() - ext.size()) == ext) out.push_back(dir + "/" + name);
    }
    closedir(d);
  }
  // readdir promises no order; sorting gives each run over the same files the same sequence.
  std::sort(out.begin(), out.end());
  return out;
}

// Smooth gradients and shapes with sensor-like noise: it compresses like a
// photograph (a few bits per pixel at quality 90), unlike flat test charts.
pipeline::Raster photo(std::uint32_t w, std::uint32_t h, unsigned seed) {
  auto raster = pipeline::Raster::allocate(w, h, pipeline::Channels::rgb, pipeline::Sample::u8);
  if (!raster) die(raster.error());
  // The generator's sequence is fixed by the standard, so one seed gives the same noise on each
  // run.
  std::mt19937 noise(seed);
  // The seed sets how many waves cross the picture: 3 to 7 across and 2 to 4 down. Seed 7 gives fx
  // = 3 + 2 = 5 and fy = 2 + 1 = 3.
  const double fx = 3.0 + seed % 5, fy = 2.0 + seed % 3;
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint8_t* row = raster->row(y);
    for (std::uint32_t x = 0; x < w; ++x) {
      const double u = double(x) / w, v = double(y) / h;
      // 6.283 is about two pi, so u running from 0 to 1 passes through fx full waves. The result
      // stays between 38 and 218.
      const double base = 128 + 90 * std::sin(fx * u * 6.283 + seed) * std::cos(fy * v * 6.283);
      // One draw from -12 to 12 serves all three channels of the pixel, so the noise changes
      // brightness and not colour.
      const int n = static_cast<int>(noise() % 25) - 12;
      // Red can reach about 218 + 60 + 12 = 290. Clamping must come before the cast, because
      // converting a double outside the target's range is undefined.
      row[x * 3] = static_cast<std::uint8_t>(std::clamp(base + 60 * u + n, 0.0, 255.0));
      row[x * 3 + 1] = static_cast<std::uint8_t>(std::clamp(base * 0.8 + 40 * v + n, 0.0, 255.0));
      row[x * 3 + 2] = static_cast<std::uint8_t>(std::clamp(255 - base + n, 0.0, 255.0));
    }
  }
  // The dereferenced result is not a local name, so without the move the return would ask for a
  // copy of the whole picture.
  return std::move(*raster);
}

// Calls body once for each index below count, from several threads at once, and returns when all
// calls are done. Workers take the next free index instead of a fixed share, so one slow item does
// not leave the others idle. The calling thread only waits, so threads must be at least 1; body
// must bear concurrent calls.
template <class F>
void parallel_for(unsigned count, unsigned threads, F&& body) {
  std::atomic<unsigned> next{0};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      // The increment hands each index to one worker. Each worker overshoots once to learn that
      // the work is over: with count 3 and 2 threads, next ends at 5.
      for (unsigned i; (i = next++) < count;) body(i);
    });
  // The workers hold references to next and body, so they must end before this function returns.
  for (auto& t : pool) t.join();
}

// An EXIF text value ends with a zero byte that its count includes: "Quorvel" has 7 letters and
// gets count 8.
ExifField ascii_field(ExifIfd ifd, std::uint16_t tag, const std::string& text) {
  ExifField f;
  f.ifd = ifd;
  f.tag = tag;
  f.type = kAscii;
  f.count = static_cast<std::uint32_t>(text.size() + 1);
  f.value = text + '\0';
  return f;
}

// The JPEG with an Exif segment after its start: camera, orientation 1 and a
// capture time that differs from file to file.
std::string with_exif(const std::string& jpeg, unsigned i) {
  char taken[32];
  // Days stop at 28, so the date is valid in each month. Index 13 gives 2023:02:14 13:13:31; the
  // sequence repeats after 840 indices.
  std::snprintf(taken, sizeof taken, "2023:%02u:%02u %02u:%02u:%02u", 1 + i % 12, 1 + i % 28, i % 24, i % 60, (i * 7) % 60);
  Exif exif;
  exif.fields.push_back(ascii_field(ExifIfd::primary, 0x010F, "Quorvel"));
  exif.fields.push_back(ascii_field(ExifIfd::primary, 0x0110, "Bench Camera"));
  exif.fields.push_back(short_field(ExifIfd::primary, kOrientationTag, 1));
  exif.fields.push_back(ascii_field(ExifIfd::exif, 0x9003, taken));
  auto tiff = write_exif(exif);
  auto file = JpegFile::parse(jpeg);
  if (!tiff || !file) die("cannot add EXIF");
  // Goes in front of the segments the encoder wrote, because Exif readers expect this one directly
  // after the start marker.
  file->segments().insert(file->segments().begin(), JpegFile::exif_segment(*tiff));
  auto bytes = file->serialize();
  if (!bytes) die(bytes.error());
  return std::move(*bytes);
}

// The index is both picture seed and file number, so the same arguments produce the same pictures
// under the same names.
void make_jpegs(const std::string& dir, unsigned count, std::uint32_t w, std::uint32_t h) {
  if (!fs::create_dirs(dir)) die("cannot create " + dir);
  // hardware_concurrency may return 0 when the number is unknown, and parallel_for would then do
  // nothing.
  parallel_for(count, std::max(1u, std::thread::hardware_concurrency()), [&](unsigned i) {
    auto jpeg = pipeline::encode_jpeg(photo(w, h, i), 90);
    if (!jpeg) die(jpeg.error());
    char name[32];
    std::snprintf(name, sizeof name, "/IMG_%04u.jpg", i);
    write_file(dir + name, with_exif(*jpeg, i));
  });
}

// Variant v of a scene: 0 as shot, then a brighter exposure, a framing moved
// by 2 %, a stronger compression and added noise; each one a photograph a
// grouping should put with the others of its scene.
pipeline::Raster variant(const pipeline::Raster& scene, unsigned v, unsigned seed) {
  auto out = pipeline::Raster::allocate(scene.width(), scene.height(), pipeline::Channels::rgb, pipeline::Sample::u8);
  if (!out) die(out.error());
  const std::uint32_t w = scene.width(), h = scene.height();
  // Whole-pixel shift: a 2000 × 1334 scene moves by 40 columns and 26 rows.
  const std::uint32_t dx = v == 2 ? w / 50 : 0, dy = v == 2 ? h / 50 : 0;
  std::mt19937 noise(seed);
  for (std::uint32_t y = 0; y < h; ++y) {
    // Rows past the bottom repeat the last one, as columns do at the right edge below, so the
    // shifted picture keeps its size without reading outside the scene.
    const std::uint8_t* from = scene.row(std::min(h - 1, y + dy));
    std::uint8_t* to = out->row(y);
    for (std::uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        // Held as int so that the steps below can leave the 8-bit range before the clamp: at v 1,
        // 200 becomes 231, while 255 becomes 292 and is cut to 255.
        int value = from[std::min(w - 1, x + dx) * 3 + c];
        if (v == 1) value = value * 9 / 8 + 6;
        // Drawn anew for each channel, from -8 to 8, so unlike the noise in photo it shifts
        // colours too.
        if (v == 4) value += static_cast<int>(noise() % 17) - 8;
        to[x * 3 + c] = static_cast<std::uint8_t>(std::clamp(value, 0, 255));
      }
  }
  return std::move(*out);
}

void make_scenes(const std::string& dir, unsigned scenes, unsigned variants) {
  if (!fs::create_dirs(dir)) die("cannot create " + dir);
  parallel_for(scenes, std::max(1u, std::thread::hardware_concurrency()), [&](unsigned i) {
    const pipeline::Raster scene = photo(2000, 1334, 5000 + i);
    for (unsigned v = 0; v < variants; ++v) {
      // Variant 3 leaves the pixels alone; its difference is the quality of 60 here. Variants from
      // 5 on go through the same five kinds again.
      auto jpeg = pipeline::encode_jpeg(variant(scene, v % 5, i * 31 + v), v % 5 == 3 ? 60 : 88);
      if (!jpeg) die(jpeg.error());
      char name[40];
      // Shots of one scene lie apart in name order, as in a real card.
      std::snprintf(name, sizeof name, "/SCN_%05u.jpg", v * scenes + i);
      // Each shot gets its own number for the capture time: with 3 variants, scene 2 uses 6, 7 and
      // 8.
      write_file(dir + name, with_exif(*jpeg, i * variants + v));
    }
  });
}

void make_raws(const std::string& dir, unsigned count) {
  if (!fs::create_dirs(dir)) die("cannot create " + dir);
  parallel_for(count, std::max(1u, std::thread::hardware_concurrency()), [&](unsigned i) {
    auto jpeg = pipeline::encode_jpeg(photo(6000, 4000, 1000 + i), 85);
    if (!jpeg) die(jpeg.error());
    char name[32];
    std::snprintf(name, sizeof name, "/DSC_%04u.dng", i);
    write_file(dir + name, fixtures::make_dng_with_jpeg_preview(6000, 4000, *jpeg, 6000, 4000));
  });
}

// The process number keeps runs going on at the same time apart. files_in does not descend into
// this folder, so cached pictures never join the input.
void fresh_cache_root(const std::string& dir) {
  const std::string root = dir + "/.bench-cache-" + std::to_string(::getpid());
  if (auto s = shell::fix_cache_root(root); !s) die(s.error());
}

// Linux reports this in KiB. It is the highest value since the process began and never falls, so
// it covers all passes before the call.
long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

struct Stats {
  double mean = 0, median = 0, max = 0;
};
// Takes a copy because it sorts. An empty list gives zeros, and an even count takes the upper
// middle value: the third of four.
Stats stats_of(std::vector<double> values) {
  Stats s;
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  for (double v : values) s.mean += v;
  s.mean /= values.size();
  s.median = values[values.size() / 2];
  s.max = values.back();
  return s;
}

void thumbnails(const std::string& dir, unsigned in_flight, bool single) {
  const auto files = files_in(dir, ".jpg");
  if (files.empty()) die("no .jpg files in " + dir);
  fresh_cache_root(dir);
  const shell::CacheConfig config;
  std::atomic<int> failures{0};
  // Started after the folder was listed and the cache root set, so neither counts in the cold
  // time.
  const auto start = Clock::now();
  parallel_for(static_cast<unsigned>(files.size()), in_flight, [&](unsigned i) {
    auto t = pipeline::get_thumbnail(files[i], false, config);
    if (!t) {
      ++failures;
      std::cerr << files[i] << ": " << t.error() << "\n";
    }
  });
  const double cold = ms_since(start);
  std::printf("thumbnails: %zu files, cold %.1f ms total, %.2f ms per image (%u in flight)\n", files.size(), cold,
              cold / files.size(), in_flight);
  if (single) {
    // Stops before the total is printed, so a script never reads the time of a run in which files
    // failed.
    if (failures) die("failures: " + std::to_string(failures.load()));
    std::printf("total_ms %.3f\n", cold);
    return;
  }
  std::vector<double> warm;
  // Runs on one thread after the whole cold pass, so each figure is a single request without
  // competition from other workers.
  for (const auto& f : files) {
    const auto one = Clock::now();
    auto t = pipeline::get_thumbnail(f, false, config);
    warm.push_back(ms_since(one));
    if (!t) ++failures;
  }
  const Stats w = stats_of(warm);
  std::printf("thumbnails: warm hits mean %.3f ms, median %.3f ms, max %.3f ms\n", w.mean, w.median, w.max);
  std::printf("thumbnails: peak RSS %ld KiB, failures %d\n", peak_rss_kib(), failures.load());
}

void previews(const std::string& dir, std::vector<unsigned> counts) {
  const auto files = files_in(dir, ".dng");
  if (files.empty()) die("no .dng files in " + dir);
  const shell::CacheConfig config;
  const bool single = counts.size() == 1;
  double last_total = 0;
  // One at a time, like the peer tools; then 4 in flight, like the grid.
  for (unsigned in_flight : counts) {
    // Each count needs its own empty root; otherwise the second pass could find the previews the
    // first one stored.
    shell::reset_cache_root_for_tests();
    const std::string root = dir + "/.bench-cache-" + std::to_string(::getpid()) + "-" + std::to_string(in_flight);
    if (auto s = shell::fix_cache_root(root); !s) die(s.error());
    // Sized in advance so that each worker writes only its own element, which needs no lock.
    std::vector<double> each(files.size());
    std::atomic<int> failures{0};
    const auto start = Clock::now();
    parallel_for(static_cast<unsigned>(files.size()), in_flight, [&](unsigned i) {
      const auto one = Clock::now();
      auto path = pipeline::decode_locked(files[i], config, nullptr, true);
      each[i] = ms_since(one);
      if (!path) {
        ++failures;
        std::cerr << files[i] << ": " << path.error() << "\n";
      }
    });
    const double total = ms_since(start);
    const Stats s = stats_of(each);
    // The per-file figure is total time divided by files, while median and max are the time of
    // single calls. With several in flight, a call can take longer than the per-file figure.
    std::printf("previews: %zu files, %u in flight: %.2f ms per file (%.1f ms total), each median %.2f ms, max %.2f ms\n",
                files.size(), in_flight, total / files.size(), total, s.median, s.max);
    if (failures) std::printf("previews: failures %d\n", failures.load());
    if (failures && single) die("failures");
    last_total = total;
  }
  std::printf("previews: peak RSS %ld KiB\n", peak_rss_kib());
  if (single) std::printf("total_ms %.3f\n", last_total);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 5 && args[0] == "make-jpegs") {
    make_jpegs(args[1], std::stoul(args[2]), std::stoul(args[3]), std::stoul(args[4]));
  } else if (args.size() == 3 && args[0] == "make-raws") {
    make_raws(args[1], std::stoul(args[2]));
  } else if (args.size() == 4 && args[0] == "make-scenes") {
    make_scenes(args[1], std::stoul(args[2]), std::stoul(args[3]));
  } else if ((args.size() == 2 || args.size() == 3) && args[0] == "thumbnails") {
    // Giving IN_FLIGHT also selects the scripted form: "thumbnails DIR 4" runs as many at once as
    // the default, but skips the warm pass and prints total_ms.
    thumbnails(args[1], args.size() == 3 ? std::stoul(args[2]) : 4u, args.size() == 3);
  } else if ((args.size() == 2 || args.size() == 3) && args[0] == "previews") {
    previews(args[1], args.size() == 3 ? std::vector<unsigned>{static_cast<unsigned>(std::stoul(args[2]))}
                                       : std::vector<unsigned>{1u, 4u});
  } else {
    std::cerr << "usage: bench_previews make-jpegs DIR COUNT WIDTH HEIGHT | make-raws DIR COUNT |\n"
                 "                      make-scenes DIR SCENES VARIANTS | thumbnails DIR [IN_FLIGHT] |\n"
                 "                      previews DIR [IN_FLIGHT]\n";
    return 2;
  }
  return 0;
}
