/*
 * Builds the application context from two compiled-in JSON documents, one for the product and its
 * windows, one for permissions. Small readers fetch the fields: required text fails with the key's
 * name, while flags and numbers fall back quietly. The first failure ends create_app_context, so a
 * caller gets a complete context or an error. The asset patterns gathered there are what
 * asset_path_in_scope is meant to be given later, and version texts go through a strict parser.
 */
#include "platform/gtk/app_definition.h"

#include <charconv>

#include "platform/gtk/permissions.h"

namespace quorvel::platform {

namespace {

// Both failures name the document's key, so a missing file can be told from one that does not
// parse.
Result<Json> config_document(const ResourceTable& config, std::string_view key) {
  auto text = config.get(key);
  if (!text) return fail("configuration file missing: " + std::string(key));
  auto document = parse_json(*text);
  if (!document) return fail("configuration file " + std::string(key) + ": " + document.error());
  return std::move(*document);
}

Result<std::string> text(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return fail(std::string("configuration: missing text ") + key);
  return it->get<std::string>();
}

// A value of the wrong type counts as absent: the string "false" yields the fallback, not false.
bool flag(const Json& object, const char* key, bool fallback) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// Returns nothing for an absent or non-numeric value, which lets the caller choose between a
// default size and no limit at all.
std::optional<double> number(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

Result<WindowDefinition> window_definition(const Json& entry) {
  if (!entry.is_object()) return fail("configuration: a window must be an object");
  WindowDefinition w;
  w.label = QV_TRY(text(entry, "label"));
  w.url = QV_TRY(text(entry, "url"));
  w.title = QV_TRY(text(entry, "title"));
  w.width = number(entry, "width").value_or(800);
  w.height = number(entry, "height").value_or(600);
  // Without a usable number the minimum stays unset, unlike width and height, which get a default.
  w.min_width = number(entry, "minWidth");
  w.min_height = number(entry, "minHeight");
  w.resizable = flag(entry, "resizable", true);
  w.maximized = flag(entry, "maximized", false);
  w.fullscreen = flag(entry, "fullscreen", false);
  w.visible = flag(entry, "visible", true);
  w.focus = flag(entry, "focus", true);
  w.decorations = flag(entry, "decorations", true);
  w.always_on_top = flag(entry, "alwaysOnTop", false);
  w.drag_drop = flag(entry, "dragDropEnabled", true);
  return w;
}

// Accepts plain decimal digits only: "0" passes, while "01", "-1", "3a", an empty part and a
// number too large for unsigned all fail.
bool parse_number(std::string_view part, unsigned& out) {
  if (part.empty() || (part.size() > 1 && part[0] == '0')) return false;
  auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), out);
  return error == std::errc() && end == part.data() + part.size();
}


}  // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion v;
  std::string_view core = text;
  // The build part is cut off first because it may itself contain a dash: "1.2.3-rc.1+a-b" gives
  // build "a-b", then pre-release "rc.1", then core "1.2.3".
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    core = core.substr(0, plus);
  }
  // Only the first dash separates, so "1.2.3-a-b" keeps "a-b" whole as its pre-release.
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre_release = std::string(core.substr(dash + 1));
    core = core.substr(0, dash);
  }
  auto first = core.find('.');
  // With no first dot the second counts as missing too, and the test below stops before any
  // substring is taken from a bad offset.
  auto second = first == std::string_view::npos ? first : core.find('.', first + 1);
  if (second == std::string_view::npos || !parse_number(core.substr(0, first), v.major) ||
      !parse_number(core.substr(first + 1, second - first - 1), v.minor) ||
      !parse_number(core.substr(second + 1), v.patch))
    return fail("not a semantic version: " + std::string(text));
  return v;
}

Result<AppContext> create_app_context(ResourceTable resources) {
  ResourceTable config(config_files());
  Json app = QV_TRY(config_document(config, "/app.json"));
  Json permissions = QV_TRY(config_document(config, "/permissions.json"));

  AppDefinition definition;
  definition.product_name = QV_TRY(text(app, "productName"));
  // Kept as text, but parsed further down purely as a check, so a malformed version fails the
  // start.
  definition.version = QV_TRY(text(app, "version"));
  definition.identifier = QV_TRY(text(app, "identifier"));
  definition.site = QV_TRY(text(app, "site"));
  if (auto build = app.find("build"); build != app.end() && build->is_object())
    definition.dev_url = build->value("devUrl", std::string());
  // One faulty window entry fails the whole context; a missing list just leaves no windows.
  if (auto windows = app.find("windows"); windows != app.end() && windows->is_array())
    for (const Json& entry : *windows) definition.windows.push_back(QV_TRY(window_definition(entry)));
  // The scope stays empty unless the protocol is enabled and lists patterns, and
  // asset_path_in_scope admits nothing for an empty scope.
  if (auto security = app.find("security"); security != app.end() && security->is_object()) {
    const Json& asset = security->value("assetProtocol", Json::object());
    if (asset.value("enable", false) && asset.contains("scope") && asset.at("scope").is_array())
      for (const Json& pattern : asset.at("scope"))
        if (pattern.is_string()) definition.asset_scope.push_back(pattern.get<std::string>());
  }
  if (auto plugins = app.find("plugins"); plugins != app.end() && plugins->is_object())
    definition.updater = plugins->value("updater", Json::object());

  PackageInfo package;
  // A missing package block becomes an empty object, so the error that follows names the missing
  // text "name".
  const Json& pkg = app.value("package", Json::object());
  package.name = QV_TRY(text(pkg, "name"));
  package.version = QV_TRY(parse_semantic_version(QV_TRY(text(pkg, "version"))));
  package.authors = pkg.value("authors", std::string());
  package.description = pkg.value("description", std::string());
  package.package_name = QV_TRY(text(pkg, "packageName"));
  (void)QV_TRY(parse_semantic_version(definition.version));

  auto table = QV_TRY(PermissionTable::from_json(permissions));
  // The icon is the one resource here that may be absent: its lookup result is stored as it comes,
  // without a failure.
  return AppContext{std::move(definition), std::move(package), config.get("/icons/icon.png"), std::move(table),
                    std::move(resources)};
}

bool asset_path_in_scope(const std::vector<std::string>& scope, std::string_view path) {
  // The first matching pattern decides; "**" is tested on its own, so it admits a path without
  // relying on glob_match.
  for (const std::string& pattern : scope)
    if (pattern == "**" || glob_match(pattern, path)) return true;
  return false;
}

}  // namespace quorvel::platform
