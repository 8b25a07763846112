#include "pipeline_support.h"

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "support/shell_run.h"

namespace quorvel::pipeline_testing {

std::vector<std::string> CacheTest::cache_entries() const {
  std::vector<std::string> names;
  if (DIR* d = opendir(cache_dir().c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

fixtures::Rgb pixel(const pipeline::Raster& r, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = r.row(y) + std::size_t(x) * r.pixel_bytes();
  if (r.sample() == pipeline::Sample::u16) {
    const auto* q = reinterpret_cast<const std::uint16_t*>(p);
    if (r.channel_count() < 3) return {std::uint8_t(q[0] >> 8), std::uint8_t(q[0] >> 8), std::uint8_t(q[0] >> 8)};
    return {std::uint8_t(q[0] >> 8), std::uint8_t(q[1] >> 8), std::uint8_t(q[2] >> 8)};
  }
  if (r.channel_count() < 3) return {p[0], p[0], p[0]};
  return {p[0], p[1], p[2]};
}

bool near(fixtures::Rgb a, fixtures::Rgb b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

std::optional<std::string> run(const std::string& command) {
  testing::ShellRun r = testing::run_shell(command + " 2>/dev/null");
  if (r.status != 0) return std::nullopt;
  return std::move(r.out);
}

bool have_tool(const std::string& name) { return run("command -v " + name).has_value(); }

struct stat stat_of(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st;
}

}  // namespace quorvel::pipeline_testing
