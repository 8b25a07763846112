// render_bench [--threads N] [--runs N] [--only apply_edits|preview|histogram|horizon] [--bits 8|16] [--keep]
//
// Edit rendering on a 24-megapixel picture (6000 × 4000): `apply_edits` with a
// 3° rotation, a crop, a develop and a long edge of 3000 px, in 8 and 16 bits;
// `develop_generic_preview` rendering another edit while the decoded
// development is warm in memory; `compute_histogram` repeated for the same
// file with other edits; `detect_horizon` on a JPEG of the picture. Each
// figure is the median of --runs runs (default 5). --threads limits the
// data-parallel pool (the aim is given for 2); --bits renders apply_edits in
// one depth only.
//
// Instruction counts, the stable figure: run under callgrind with collection
// off at the start; only the apply_edits calls are counted, one dump each for
// 8 and 16 bits ("Collected" of the files callgrind.out.<pid>.1 and .2).
//   valgrind --tool=callgrind --instr-atstart=no bench/render_bench --only apply_edits --runs 1

#include <tbb/global_control.h>
#include <valgrind/callgrind.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/file_ops.h"
#include "fixtures/fixtures.h"
#include "pipeline/render/edits.h"
#include "pipeline/previews/generic_preview.h"
#include "pipeline/previews/histogram.h"
#include "pipeline/previews/horizon.h"
#include "pipeline/codecs/jpeg_codec.h"
#include "pipeline/codecs/png_codec.h"
#include "pipeline/raw/raw.h"
#include "shell/cache_root.h"

namespace {

using namespace quorvel;
using namespace quorvel::pipeline;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kWidth = 6000, kHeight = 4000;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "render_bench: %s\n", what.c_str());
  std::exit(1);
}

template <class T>
T must(Result<T> r, const char* what) {
  if (!r) die(std::string(what) + ": " + r.error());
  return std::move(*r);
}

// A picture with smooth light, texture and a few slightly tilted poles.
Raster picture() {
  Raster r = must(Raster::allocate(kWidth, kHeight, Channels::rgb, Sample::u8), "allocate");
  std::uint32_t seed = 12345;
  const double tilt = std::tan(1.3 * M_PI / 180);
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    std::uint8_t* p = r.row(y);
    for (std::uint32_t x = 0; x < kWidth; ++x, p += 3) {
      seed = seed * 1103515245u + 12345u;
      const int n = int((seed >> 16) & 31) - 16;
      const double shade = 0.5 + 0.4 * std::sin(x * 0.0011) * std::cos(y * 0.0017);
      const double pole = std::fmod(double(x) + tilt * y, 750.0) < 24 ? 0.35 : 1.0;
      const int v = int(255 * shade * pole);
      p[0] = std::uint8_t(std::clamp(v + n, 0, 255));
      p[1] = std::uint8_t(std::clamp(v * 9 / 10 + n, 0, 255));
      p[2] = std::uint8_t(std::clamp(v * 7 / 10 + 30 + n, 0, 255));
    }
  }
  return r;
}

Raster widened(const Raster& rgb8) {
  Raster r = must(Raster::allocate(rgb8.width(), rgb8.height(), Channels::rgb, Sample::u16), "allocate");
  for (std::size_t i = 0; i < rgb8.size_bytes(); ++i) r.samples<std::uint16_t>()[i] = std::uint16_t(rgb8.data()[i] * 257);
  return r;
}

records::Sidecar edits(float exposure) {
  records::Sidecar s;
  s.transform.rotation = 3;
  s.transform.fill_rotation = true;
  s.transform.crop = records::CropRect{0.05f, 0.05f, 0.9f, 0.9f};
  s.develop.exposure = exposure;
  s.develop.contrast = 15;
  s.develop.highlights = -25;
  s.develop.shadows = 20;
  s.develop.saturation = 10;
  s.develop.highlight_protection = 40;
  s.develop.tone_profile = "natural";
  return s;
}

// "W×H PNG, N MB" of a written preview.
std::string describe(const std::string& png_path) {
  auto bytes = fs::read_file(png_path);
  if (!bytes || bytes->size() < 24) return "unreadable";
  auto be32 = [&](std::size_t at) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes->data() + at);
    return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
  };
  char text[64];
  std::snprintf(text, sizeof text, "%ux%u PNG, %.1f MB", be32(16), be32(20), bytes->size() / 1e6);
  return text;
}

double median_ms(int runs, const std::function<void(int)>& body) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    body(i);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

void bench_apply_edits(int runs, int bits) {
  const Raster rgb8 = picture();
  const Raster rgb16 = bits == 8 ? Raster() : widened(rgb8);
  const Resize resize{"longEdge", 3000, false};
  for (const auto& [name, source] : {std::pair{"8-bit", &rgb8}, std::pair{"16-bit", &rgb16}}) {
    if ((bits == 8 && source == &rgb16) || (bits == 16 && source == &rgb8)) continue;
    Raster out;
    const double ms = median_ms(runs, [&](int) {
      CALLGRIND_START_INSTRUMENTATION;
      out = must(apply_edits(*source, edits(0.3f), resize), "apply_edits");
      CALLGRIND_STOP_INSTRUMENTATION;
    });
    CALLGRIND_DUMP_STATS_AT(name);
    std::printf("apply_edits %-6s rotate 3°, crop, develop, long edge 3000 -> %ux%u: %8.1f ms\n", name,
                out.width(), out.height(), ms);
  }
}

// The LibRaw development once, then other edits of it. The fixture's sensor
// data develops to a nearly flat picture, which would make the PNG encoding
// look cheap, so the development is replaced by the photo-like picture.
void bench_preview(const std::string& folder, const shell::CacheConfig& config, int runs) {
  const std::string raw = folder + "/IMG_0001.dng";
  if (!fs::atomic_write(raw, fixtures::make_dng({.preview_width = 0, .preview_height = 0, .raw_width = kWidth,
                                                 .raw_height = kHeight})))
    die("write DNG");
  const std::string development = must(develop_generic_raw(raw), "LibRaw development");
  if (!fs::atomic_write(development, must(encode_png(widened(picture())), "encode PNG"))) die("write development");
  const auto start = Clock::now();
  const std::string first = must(develop_generic_preview(raw, edits(0).develop, edits(0).transform, config), "preview");
  const double cold = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  const double warm = median_ms(runs, [&](int i) {
    must(develop_generic_preview(raw, edits(0.1f * float(i + 1)).develop, edits(0).transform, config), "preview");
  });
  std::printf("develop_generic_preview first (decode 16-bit PNG, render): %6.1f ms\n", cold);
  std::printf("develop_generic_preview another edit, development warm:  %8.1f ms (%s)\n", warm,
              describe(first).c_str());
}

void bench_histogram(const std::string& jpeg, int runs) {
  const auto start = Clock::now();
  must(compute_histogram(jpeg, edits(0)), "histogram");
  const double first = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  const double repeated = median_ms(runs, [&](int i) { must(compute_histogram(jpeg, edits(0.2f * float(i))), "histogram"); });
  std::printf("compute_histogram first (decode, fit):                   %8.1f ms\n", first);
  std::printf("compute_histogram repeated with another edit:            %8.1f ms\n", repeated);
}

void bench_horizon(const std::string& jpeg, const shell::CacheConfig& config, int runs) {
  std::optional<float> level;
  const double ms = median_ms(runs, [&](int) { level = must(detect_horizon(jpeg, config), "horizon"); });
  std::printf("detect_horizon (decode 24 MP JPEG, fit, vote): %4.1f°     %8.1f ms\n", level.value_or(NAN), ms);
}

}  // namespace

int main(int argc, char** argv) {
  int threads = 0, runs = 5, bits = 0;
  bool keep = false;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--threads" && i + 1 < argc) threads = std::atoi(argv[++i]);
    else if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--only" && i + 1 < argc) only = argv[++i];
    else if (a == "--bits" && i + 1 < argc) bits = std::atoi(argv[++i]);
    else if (a == "--keep") keep = true;
    else die("usage: render_bench [--threads N] [--runs N] [--only apply_edits|preview|histogram|horizon] [--bits 8|16] [--keep]");
  }
  std::optional<tbb::global_control> limit;
  if (threads > 0) limit.emplace(tbb::global_control::max_allowed_parallelism, threads);
  std::printf("picture %ux%u, %s threads, median of %d\n", kWidth, kHeight,
              threads > 0 ? std::to_string(threads).c_str() : "all", runs);
  auto wanted = [&](const char* part) { return only.empty() || only == part; };
  if (wanted("apply_edits")) bench_apply_edits(runs, bits);
  if (only == "apply_edits") return 0;

  const std::string folder =
      (std::filesystem::temp_directory_path() / ("render-bench-" + std::to_string(::getpid()))).string();
  std::filesystem::create_directories(folder + "/cache");
  if (!shell::fix_cache_root(folder + "/cache")) die("cache root");
  const shell::CacheConfig config{0, 0};
  if (wanted("preview")) bench_preview(folder, config, runs);
  const std::string jpeg = folder + "/picture.jpg";
  if (!fs::atomic_write(jpeg, must(encode_jpeg(picture(), 90), "encode JPEG"))) die("write JPEG");
  if (wanted("histogram")) bench_histogram(jpeg, runs);
  if (wanted("horizon")) bench_horizon(jpeg, config, runs);
  if (!keep) std::filesystem::remove_all(folder);
  return 0;
}
