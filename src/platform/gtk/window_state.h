#pragma once
// ".window-state.json": each window's inner size and maximized state under its
// label, nothing else (no position, visibility or full screen). A missing or
// unreadable file starts empty.

#include <map>
#include <optional>
#include <string>

#include "core/result.h"

namespace quorvel::platform {

inline constexpr const char* kWindowStateFileName = ".window-state.json";

struct WindowGeometry {
  int width = 0;
  int height = 0;
  bool maximized = false;
};

class WindowStateFile {
 public:
  explicit WindowStateFile(std::string path);

  const std::string& path() const { return path_; }
  std::optional<WindowGeometry> get(const std::string& label) const;
  // Records a window's state; `save` writes all of them.
  void put(const std::string& label, const WindowGeometry& geometry);
  Status save() const;

 private:
  std::string path_;
  std::map<std::string, WindowGeometry> windows_;
};

}  // namespace quorvel::platform
