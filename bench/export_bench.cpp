// export_bench edited [--runs N] [--keep]
//   export_image_file on a generated 24-megapixel JPEG (6000 × 4000, with EXIF
//   and a Display P3 profile) to JPEG with edits: a 2° straightening, a crop,
//   exposure and contrast. Once at full size and quality 100 (4:4:4), once at
//   quality 90 with a long edge of 3000 px, and once without a profile in the
//   source (no colour conversion). Each figure is the median of --runs runs
//   (default 5); the peak resident size of the whole run is printed last.
//
// export_bench bulk DIR OUT
//   The bulk dialog's road over every JPEG in DIR, one image after the other:
//   a crop to the middle 80 % and a long edge of half the cropped one, JPEG
//   quality 90, EXIF carried, written into OUT. Prints the wall time and the
//   peak resident size, then "total_ms <ms>"; compare-peers.sh runs it beside
//   the peers as the in-process figure of the bulk row.
//
// export_bench make-source FILE
//   Writes the 24-megapixel JPEG with a Display P3 profile that `edited` uses.
//
// export_bench edited-one SOURCE OUT LONG_EDGE
//   One export of SOURCE into the folder OUT with the edits of `edited`, JPEG
//   quality 90, long edge LONG_EDGE; prints "total_ms <ms>" of the export
//   alone (compare-peers.sh's in-process figure beside the whole process).
//
// The source files for `bulk` come from `bench_previews make-jpegs`.

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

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
#include "pipeline/export/export_pipeline.h"
#include "shell/cache_root.h"

namespace {

using namespace quorvel;
using namespace quorvel::pipeline;
using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "export_bench: %s\n", what.c_str());
  std::exit(1);
}

long peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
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

void write_source(const std::string& path, const std::string& icc) {
  const std::string bytes = fixtures::make_jpeg({.width = 6000, .height = 4000, .quality = 92, .orientation = 1, .icc = icc});
  if (!fs::atomic_write(path, bytes).ok()) die("cannot write " + path);
}

ExportRequest edited_request(const std::string& source, const std::string& out, int quality) {
  ExportRequest request;
  request.image_path = source;
  request.sidecar = edited();
  request.output_dir = out;
  request.format = ExportFormat::jpeg;
  request.quality = quality;
  request.append_if_exists = false;
  request.metadata = MetadataOptions{false, true, std::nullopt};
  return request;
}

int edited_exports(int runs, bool keep) {
  const std::string work = std::filesystem::temp_directory_path() / ("export-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(work + "/out");
  if (!shell::fix_cache_root(work + "/cache").ok()) die("cannot fix the cache root");

  const std::string p3 = work + "/p3.jpg", plain = work + "/plain.jpg";
  write_source(p3, fixtures::icc_profile());
  write_source(plain, std::string());

  ExportRequest request = edited_request(p3, work + "/out", 100);
  std::printf("24 MP JPEG (P3) -> JPEG q100 full size, edited: %.0f ms\n", median_ms(request, runs));
  request.quality = 90;
  request.resize = Resize{"longEdge", 3000, true};
  std::printf("24 MP JPEG (P3) -> JPEG q90 long edge 3000, edited: %.0f ms\n", median_ms(request, runs));
  request.image_path = plain;
  request.quality = 100;
  request.resize.reset();
  std::printf("24 MP JPEG (sRGB) -> JPEG q100 full size, edited: %.0f ms\n", median_ms(request, runs));

  std::printf("peak RSS: %ld MiB\n", peak_rss_mib());
  if (!keep) std::filesystem::remove_all(work);
  else std::printf("kept: %s\n", work.c_str());
  return 0;
}

std::vector<std::string> jpegs_in(const std::string& folder) {
  std::vector<std::string> paths;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name.size() > 4 && name.substr(name.size() - 4) == ".jpg") paths.push_back(folder + "/" + name);
    }
    ::closedir(d);
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// The crop and resize of the bulk road; compare-peers.sh gives its peers the same.
records::Sidecar bulk_crop() {
  records::Sidecar s;
  s.transform.crop = records::CropRect{0.1f, 0.1f, 0.8f, 0.8f};
  return s;
}

int bulk_exports(const std::string& folder, const std::string& out) {
  const std::vector<std::string> sources = jpegs_in(folder);
  if (sources.empty()) die("no .jpg files in " + folder);
  std::filesystem::create_directories(out);
  const std::string cache = out + "/.cache";
  if (!shell::fix_cache_root(cache).ok()) die("cannot fix the cache root");
  ExportRequest request;
  request.sidecar = bulk_crop();
  request.output_dir = out;
  request.format = ExportFormat::jpeg;
  request.quality = 90;
  request.append_if_exists = false;
  request.metadata = MetadataOptions{false, true, std::nullopt};
  const auto start = Clock::now();
  for (const auto& source : sources) {
    request.image_path = source;
    // Half the cropped long edge (an 80 % crop of the source's).
    request.resize = Resize{"percent", 50, true};
    auto written = export_image_file(request);
    if (!written) die(source + ": " + written.error());
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("exported %zu files in %.3f s (%.1f ms per file), peak RSS %ld MiB\n", sources.size(), seconds,
              1000 * seconds / sources.size(), peak_rss_mib());
  std::printf("total_ms %.3f\n", 1000 * seconds);
  std::filesystem::remove_all(cache);
  return 0;
}

}  // namespace

int one_edited_export(const std::string& source, const std::string& out, int long_edge) {
  std::filesystem::create_directories(out);
  if (!shell::fix_cache_root(out + "/.cache").ok()) die("cannot fix the cache root");
  ExportRequest request = edited_request(source, out, 90);
  request.resize = Resize{"longEdge", static_cast<float>(long_edge), true};
  std::printf("total_ms %.3f\n", median_ms(request, 1));
  std::filesystem::remove_all(out + "/.cache");
  return 0;
}

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "make-source") {
    write_source(args[1], fixtures::icc_profile());
    return 0;
  }
  if (args.size() == 4 && args[0] == "edited-one") return one_edited_export(args[1], args[2], std::atoi(args[3].c_str()));
  if (!args.empty() && args[0] == "bulk" && args.size() == 3) return bulk_exports(args[1], args[2]);
  if (!args.empty() && args[0] == "edited") {
    int runs = 5;
    bool keep = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--runs" && i + 1 < args.size()) runs = std::max(1, std::atoi(args[++i].c_str()));
      else if (args[i] == "--keep") keep = true;
      else die("usage: export_bench edited [--runs N] [--keep]");
    }
    return edited_exports(runs, keep);
  }
  die("usage: export_bench edited [--runs N] [--keep] | bulk DIR OUT | make-source FILE |\n"
      "                    edited-one SOURCE OUT LONG_EDGE");
}
