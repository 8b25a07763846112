#include <gtest/gtest.h>

#include "platform/gtk/app_definition.h"

namespace quorvel::platform {
namespace {

const AppContext& context() {
  static const AppContext made = [] {
    auto created = create_app_context(ResourceTable({}));
    if (!created) throw std::runtime_error(created.error());
    return std::move(*created);
  }();
  return made;
}

const PermissionTable& table() { return context().permissions; }

constexpr const char* kAllFour[] = {"main", "contact-sheet", "compare", "settings"};

// The grants of the shell's operations, by window; every other label (the
// manual, a window of any other name, near-misses of the names) gets nothing.
TEST(PermissionTable, GrantsFollowTheWindowsLabel) {
  struct Case {
    const char* operation;
    bool main;
    bool others;  // contact-sheet, compare, settings
  };
  const Case cases[] = {
      {"event:listen", true, true},           {"event:unlisten", true, true},
      {"event:emit", true, true},             {"event:emit-to", true, true},
      {"window:get-all-windows", true, true}, {"window:is-minimized", true, true},
      {"window:is-fullscreen", true, true},   {"window:set-fullscreen", true, true},
      {"window:show", true, true},            {"window:set-focus", true, true},
      {"webview:create-webview-window", true, true},
      {"menu:popup", true, true},             {"path:join", true, true},
      {"image:from-bytes", true, true},       {"resources:close", true, true},
      {"dialog:message", true, true},         {"dialog:open", true, true},
      {"dialog:save", true, true},
      {"window:set-title", true, false},      {"process:restart", true, false},
      {"updater:check", true, false},         {"updater:download", true, false},
      {"updater:install", true, false},       {"updater:download-and-install", true, false},
      {"window:close", false, false},         {"window:minimize", false, false},
      {"window:unminimize", false, false},    {"window:hide", false, false},
      {"window:destroy", false, false},       {"window:set-size", false, false},
      {"window:set-always-on-top", false, false}, {"webview:clear-all-browsing-data", false, false},
      {"process:exit", false, false},         {"window-state:save-window-state", false, false},
      {"opener:open-path", false, false},     {"opener:reveal-item-in-dir", false, false},
  };
  for (const Case& c : cases) {
    for (const char* label : kAllFour) {
      bool expected = std::string_view(label) == "main" ? c.main : c.others;
      EXPECT_EQ(table().check(c.operation, label, true).ok(), expected) << c.operation << " from " << label;
    }
    for (const char* label : {"manual", "automation-1", "Main", "main ", "mainx", "", "settings2", "*"})
      EXPECT_FALSE(table().check(c.operation, label, true).ok()) << c.operation << " from " << label;
    // Grants hold for the program's own pages only.
    EXPECT_FALSE(table().check(c.operation, "main", false).ok()) << c.operation;
  }
}

TEST(PermissionTable, ARefusalNamesTheOperationAndWindow) {
  auto refused = table().check("process:restart", "settings", true);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "process:restart not allowed for window \"settings\"");
}

TEST(PermissionTable, RecordsCountTheRoutesOfEachGrant) {
  const auto& entries = table().entries();
  auto records = [&](const char* operation) {
    auto it = entries.find(operation);
    return it == entries.end() ? 0u : it->second.size();
  };
  EXPECT_EQ(records("event:listen"), 2u);     // the combined core set and the area's own
  EXPECT_EQ(records("image:from-rgba"), 1u);  // images come with the combined set only
  EXPECT_EQ(records("dialog:open"), 2u);      // the dialog set and the single grant
  EXPECT_EQ(records("window:show"), 1u);
  EXPECT_EQ(records("opener:open-url"), 1u);
  ASSERT_EQ(entries.at("window:set-title").front().windows, std::vector<std::string>{"main"});
  EXPECT_EQ(entries.at("window:show").front().windows,
            (std::vector<std::string>{"compare", "contact-sheet", "main", "settings"}));
  EXPECT_EQ(entries.at("opener:open-url").front().scope, 0);
  EXPECT_EQ(table().scopes().size(), 1u);
}

// The site scope compares the parsed address: the exact scheme and host, the
// default port, no user information; only the rest is matched by `*`.
TEST(PermissionTable, TheSiteScopeRefusesLookalikes) {
  const std::string site = context().definition.site;
  ASSERT_EQ(site, "https://orbisk.local.dev");
  const char* allowed[] = {
      "https://orbisk.local.dev/",
      "https://orbisk.local.dev",
      "https://orbisk.local.dev/releases/v0.3.1",
      "https://orbisk.local.dev/download?platform=linux#latest",
      "https://orbisk.local.dev:443/download",
      "https://ORBISK.local.dev/download",
  };
  const char* refused[] = {
      "http://orbisk.local.dev/",
      "https://orbisk.local.dev.evil.example/",
      "https://evil.example/https://orbisk.local.dev/",
      "https://evil.example/?https://orbisk.local.dev/",
      "https://orbisk.local.dev@evil.example/",
      "https://user@orbisk.local.dev/",
      "https://user:pass@orbisk.local.dev/",
      "https://orbisk.local.dev:8443/",
      "https://orbisk.local.dev./",
      "https://xorbisk.local.dev/",
      "https://sub.orbisk.local.dev/",
      "https://orbisk.local.dev\\@evil.example/",
      "https://orbisk%2Elocal.dev/",
      "https://orbisk.local.dev/ space",
      " https://orbisk.local.dev/",
      "mailto:someone@orbisk.local.dev",
      "tel:+15551234",
      "javascript:alert(1)//https://orbisk.local.dev/",
      "//orbisk.local.dev/",
      "",
  };
  for (const char* url : allowed) EXPECT_TRUE(table().check_url("opener:open-url", "main", true, url).ok()) << url;
  for (const char* url : refused) EXPECT_FALSE(table().check_url("opener:open-url", "main", true, url).ok()) << url;
  for (const char* label : {"settings", "contact-sheet", "compare", "manual"})
    EXPECT_FALSE(table().check_url("opener:open-url", label, true, "https://orbisk.local.dev/").ok()) << label;
}

TEST(PermissionTable, MalformedDocumentsAreRefused) {
  const char* documents[] = {
      R"([])",
      R"({"defaultSets": {}, "capabilities": [{"windows": ["main"], "grants": ["nothing:default"]}]})",
      R"({"capabilities": [{"windows": ["main"], "grants": ["no-colon"]}]})",
      R"({"capabilities": [{"windows": "main", "grants": []}]})",
      R"({"capabilities": [{"windows": ["main"], "grants": [{"grant": "opener:open-url", "scope": {"allow": ["x"]}}]}]})",
  };
  for (const char* text : documents) {
    auto document = parse_json(text);
    ASSERT_TRUE(document.ok()) << text;
    EXPECT_FALSE(PermissionTable::from_json(*document).ok()) << text;
  }
}

TEST(ApplicationDefinition, CarriesTheProductAndMainWindow) {
  const AppDefinition& d = context().definition;
  EXPECT_EQ(d.product_name, "Quorvel");
  EXPECT_EQ(d.version, "0.3.0");
  EXPECT_EQ(d.identifier, "dev.local.orbisk");
  ASSERT_EQ(d.windows.size(), 1u);
  const WindowDefinition& main = d.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.title, "Quorvel");
  EXPECT_EQ(main.width, 1400);
  EXPECT_EQ(main.height, 900);
  EXPECT_EQ(main.min_width, 800);
  EXPECT_EQ(main.min_height, 600);
  EXPECT_TRUE(main.resizable);
  EXPECT_FALSE(main.maximized);
  EXPECT_TRUE(asset_path_in_scope(d.asset_scope, "/any/file.jpg"));
  EXPECT_EQ(context().package.package_name, "orbisk");
  EXPECT_EQ(context().package.version.minor, 3u);
  EXPECT_EQ(d.updater.at("windows").at("installMode"), "passive");
  EXPECT_EQ(d.updater.at("pubkey").get<std::string>().size(), 152u);
  EXPECT_EQ(d.updater.at("endpoints").at(0), "https://orbisk.local.dev/updates/stable.json");
  ASSERT_TRUE(context().default_window_icon_png.has_value());
}

TEST(ApplicationDefinition, VersionsParseStrictly) {
  auto v = parse_semantic_version("1.20.3-beta.1+build.5");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 20u);
  EXPECT_EQ(v->patch, 3u);
  EXPECT_EQ(v->pre_release, "beta.1");
  EXPECT_EQ(v->build, "build.5");
  for (const char* bad : {"", "1", "1.2", "1.2.x", "01.2.3", "1..3", "1.2.3.4", "-1.2.3"})
    EXPECT_FALSE(parse_semantic_version(bad).ok()) << bad;
}

}  // namespace
}  // namespace quorvel::platform
