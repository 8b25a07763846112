#pragma once
// The application context: the fixed definition of the product and its main
// window, the permission table, the default window icon and the embedded front
// end, made once at start from data compiled into the program.

#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "platform/gtk/embedded_resources.h"
#include "platform/gtk/permissions.h"

namespace quorvel::platform {

struct SemanticVersion {
  unsigned major = 0, minor = 0, patch = 0;
  std::string pre_release, build;
};
Result<SemanticVersion> parse_semantic_version(std::string_view text);

struct WindowDefinition {
  std::string label;
  std::string url;
  std::string title;
  double width = 800, height = 600;
  std::optional<double> min_width, min_height;
  bool resizable = true;
  bool maximized = false;
  bool fullscreen = false;
  bool visible = true;
  bool focus = true;
  bool decorations = true;
  bool always_on_top = false;
  bool drag_drop = true;
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct AppDefinition {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string dev_url;
  std::vector<WindowDefinition> windows;  // created at start, in order
  std::vector<std::string> asset_scope;   // path patterns the asset protocol admits
  std::string site;                       // the maker's web site, "https://host"
  Json updater = Json::object();          // the updater's settings as written
};

struct AppContext {
  AppDefinition definition;
  PackageInfo package;
  std::optional<std::string> default_window_icon_png;
  PermissionTable permissions;
  ResourceTable resources;
};

// From the compiled-in configuration; a failure is a build defect.
Result<AppContext> create_app_context(ResourceTable resources);

// The asset protocol's scope: "**" admits every path; otherwise `*` patterns.
bool asset_path_in_scope(const std::vector<std::string>& scope, std::string_view path);

}  // namespace quorvel::platform
