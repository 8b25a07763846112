// export_bench [--runs N] [--keep]
//
// export_image_file on a generated 24-megapixel JPEG (6000 × 4000, with EXIF
// and a Display P3 profile) to JPEG with edits: a 2° straightening, a crop,
// exposure and contrast. Once at full size and quality 100 (4:4:4), once at
// quality 90 with a long edge of 3000 px, and once without a profile in the
// source (no colour conversion). Each figure is the median of --runs runs
// (default 5); the peak resident size of the whole run is printed last.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/file_ops.h"
#include "fixtures/fixtures.h"
#include "pipeline/export_pipeline.h"
#include "shell/cache_root.h"

namespace {

using namespace quorvel;
using namespace quorvel::pipeline;
using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "export_bench: %s\n", what.c_str());
  std::exit(1);
}

records::Sidecar edited() {
  records::Sidecar s;
  s.transform.rotation = 2.0f;
  s.transform.fill_rotation = true;
  s.transform.crop = records::CropRect{0.05f, 0.05f, 0.9f, 0.9f};
  s.develop.exposure = 0.5f;
  s.develop.contrast = 15.0f;
  return s;
}

double median_ms(const ExportRequest& request, int runs) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    auto written = export_image_file(request);
    const auto end = Clock::now();
    if (!written) die(written.error());
    ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "--keep")) keep = true;
    else die("usage: export_bench [--runs N] [--keep]");
  }
  const std::string work = std::filesystem::temp_directory_path() / ("export-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(work + "/out");
  if (!shell::fix_cache_root(work + "/cache").ok()) die("cannot fix the cache root");

  const std::string p3 = work + "/p3.jpg", plain = work + "/plain.jpg";
  for (const auto& [path, icc] : {std::pair{p3, fixtures::icc_profile()}, std::pair{plain, std::string()}}) {
    const std::string bytes = fixtures::make_jpeg({.width = 6000, .height = 4000, .quality = 92, .orientation = 1, .icc = icc});
    if (!fs::atomic_write(path, bytes).ok()) die("cannot write " + path);
  }

  ExportRequest request;
  request.sidecar = edited();
  request.output_dir = work + "/out";
  request.format = ExportFormat::jpeg;
  request.append_if_exists = false;
  request.metadata = MetadataOptions{false, true, std::nullopt};

  request.image_path = p3;
  request.quality = 100;
  std::printf("24 MP JPEG (P3) -> JPEG q100 full size, edited: %.0f ms\n", median_ms(request, runs));
  request.quality = 90;
  request.resize = Resize{"longEdge", 3000, true};
  std::printf("24 MP JPEG (P3) -> JPEG q90 long edge 3000, edited: %.0f ms\n", median_ms(request, runs));
  request.image_path = plain;
  request.quality = 100;
  request.resize.reset();
  std::printf("24 MP JPEG (sRGB) -> JPEG q100 full size, edited: %.0f ms\n", median_ms(request, runs));

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak RSS: %ld MiB\n", usage.ru_maxrss / 1024);
  if (!keep) std::filesystem::remove_all(work);
  else std::printf("kept: %s\n", work.c_str());
  return 0;
}
