#include "platform/gtk/window_state.h"

#include "core/file_ops.h"
#include "core/json.h"
#include "core/paths.h"

namespace quorvel::platform {

namespace {
constexpr int kLargest = 1 << 15;

std::optional<WindowGeometry> read_geometry(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto size = [&](const char* key) -> int {
    auto it = entry.find(key);
    if (it == entry.end() || !it->is_number_integer()) return 0;
    auto value = it->get<std::int64_t>();
    return value > 0 && value <= kLargest ? static_cast<int>(value) : 0;
  };
  WindowGeometry geometry{size("width"), size("height"), false};
  if (auto it = entry.find("maximized"); it != entry.end() && it->is_boolean()) geometry.maximized = it->get<bool>();
  if (geometry.width == 0 || geometry.height == 0) return std::nullopt;
  return geometry;
}
}  // namespace

WindowStateFile::WindowStateFile(std::string path) : path_(std::move(path)) {
  auto text = fs::read_file(path_);
  if (!text) return;
  auto document = parse_json(*text);
  if (!document || !document->is_object()) return;
  for (const auto& [label, entry] : document->items())
    if (auto geometry = read_geometry(entry)) windows_[label] = *geometry;
}

std::optional<WindowGeometry> WindowStateFile::get(const std::string& label) const {
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

void WindowStateFile::put(const std::string& label, const WindowGeometry& geometry) {
  if (geometry.width <= 0 || geometry.height <= 0) return;
  windows_[label] = geometry;
}

Status WindowStateFile::save() const {
  Json document = Json::object();
  for (const auto& [label, geometry] : windows_)
    document[label] = Json{{"width", geometry.width}, {"height", geometry.height}, {"maximized", geometry.maximized}};
  if (auto folder = paths::parent(path_); folder && !folder->empty()) QV_CHECK(fs::create_dirs(std::string(*folder)));
  return fs::atomic_write(path_, to_pretty_json_text(document) + "\n");
}

}  // namespace quorvel::platform
