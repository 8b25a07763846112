#include "pipeline_support.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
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

std::optional<DjpegPicture> djpeg_picture(const std::string& path, const std::string& options) {
  const std::string out = testing::run_shell("djpeg " + options + " -pnm '" + path + "' 2>/dev/null").out;
  // "P6\n<width> <height>\n255\n", P5 for grey.
  DjpegPicture picture;
  std::size_t at = 0;
  auto line = [&] {
    const std::size_t end = out.find('\n', at);
    if (end == std::string::npos) return std::string();
    std::string text = out.substr(at, end - at);
    at = end + 1;
    return text;
  };
  const std::string kind = line(), size = line(), depth = line();
  if ((kind != "P6" && kind != "P5") || depth != "255" ||
      std::sscanf(size.c_str(), "%u %u", &picture.width, &picture.height) != 2)
    return std::nullopt;
  if (kind == "P6") picture.rgb = out.substr(at);
  else
    for (std::size_t i = at; i < out.size(); ++i) picture.rgb.append(3, out[i]);
  if (picture.rgb.size() != std::size_t(picture.width) * picture.height * 3) return std::nullopt;
  return picture;
}

struct stat stat_of(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st;
}

std::string with_orientation_entry(std::string tiff, std::uint16_t type, std::uint32_t value) {
  if (tiff.size() < 8) throw std::runtime_error("not TIFF-structured");
  const bool big = tiff[0] == 'M';
  auto get = [&](std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
      const std::uint32_t byte = static_cast<std::uint8_t>(tiff.at(at + i));
      v |= byte << (8 * (big ? n - 1 - i : i));
    }
    return v;
  };
  auto put = [&](std::size_t at, int n, std::uint32_t v) {
    for (int i = 0; i < n; ++i) tiff.at(at + i) = static_cast<char>(v >> (8 * (big ? n - 1 - i : i)));
  };
  const std::size_t ifd = get(4, 4);
  const std::uint32_t count = get(ifd, 2);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t entry = ifd + 2 + 12 * std::size_t(i);
    if (get(entry, 2) != 0x0112) continue;
    put(entry + 2, 2, type);
    put(entry + 4, 4, 1);
    put(entry + 8, 4, 0);
    const int width = type == 1 ? 1 : type == 3 ? 2 : 4;
    put(entry + 8, width, value);
    return tiff;
  }
  throw std::runtime_error("no Orientation entry in IFD0");
}

}  // namespace quorvel::pipeline_testing
