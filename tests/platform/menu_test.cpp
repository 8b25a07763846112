// The menu's command and events, and the answer to a second start, through the
// registry and the headless window layer.

#include <gtest/gtest.h>

#include "app/commands.h"
#include "app/registry.h"
#include "app/run_app.h"
#include "platform/headless/headless_host.h"

namespace quorvel::app {
namespace {

struct RecordingMenu : platform::NativeMenu {
  std::vector<platform::MenuLanguage> relabels;
  void relabel(platform::MenuLanguage language) override { relabels.push_back(language); }
};

struct Fixture {
  platform::HeadlessHost host;
  StateStore states;
  Registry registry{Services{&host, &states, nullptr}};
  std::shared_ptr<RecordingMenu> menu = std::make_shared<RecordingMenu>();
  std::shared_ptr<platform::MenuHandles> handles = std::make_shared<platform::MenuHandles>();
  Fixture() {
    register_menu_commands(registry);
    **handles->menu.lock() = menu;
    states.manage(handles);
  }
};

TEST(UpdateMenuLanguage, EnglishOnlyForExactlyEn) {
  Fixture f;
  using L = platform::MenuLanguage;
  const std::pair<const char*, L> cases[] = {
      {"en", L::english}, {"ja", L::japanese}, {"EN", L::japanese}, {"en-US", L::japanese},
      {"", L::japanese},  {"en", L::english},  {"en", L::english},
  };
  for (const auto& [language, expected] : cases) {
    auto reply = call_command(f.registry, "update_menu_language", Json{{"language", language}});
    ASSERT_TRUE(reply.ok()) << language;
    EXPECT_TRUE(reply->is_null());
    EXPECT_EQ(f.menu->relabels.back(), expected) << language;
  }
}

TEST(UpdateMenuLanguage, FailuresChangeNoLabel) {
  Fixture f;
  auto missing = call_command(f.registry, "update_menu_language", Json::object());
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("language"), std::string::npos);
  auto wrong = call_command(f.registry, "update_menu_language", Json{{"language", 1}});
  EXPECT_FALSE(wrong.ok());
  f.handles->menu.poison_for_tests();
  auto poisoned = call_command(f.registry, "update_menu_language", Json{{"language", "en"}});
  ASSERT_FALSE(poisoned.ok());
  EXPECT_EQ(poisoned.error(), "poisoned lock: another task failed inside");
  EXPECT_TRUE(f.menu->relabels.empty());
}

TEST(MenuEvents, OwnEntriesBecomeEventsOrTheProblemReport) {
  platform::HeadlessHost host;
  std::vector<std::string> opened;
  auto opener = [&](const std::string& url) -> Status {
    opened.push_back(url);
    return fail("no browser here");
  };
  for (const char* id : {"open-settings", "open-manual", "check-updates", "report-problem", "about", ""})
    handle_menu_event(id, host, opener, "https://orbisk.local.dev");
  auto events = host.emitted();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].target, "*");
  EXPECT_EQ(events[0].event, "open-settings");
  EXPECT_TRUE(events[0].payload.is_null());
  EXPECT_EQ(events[1].target, "*");
  EXPECT_EQ(events[1].event, "open-manual");
  EXPECT_EQ(events[2].target, "main");
  EXPECT_EQ(events[2].event, "check-updates");
  EXPECT_EQ(opened, std::vector<std::string>{"https://orbisk.local.dev/report.php?from=app"});
  auto messages = host.headless_dialogs().messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "Quorvel: 報告フォームを開けませんでした。\nno browser here");
}

TEST(FocusMainWindow, ShowsRestoresAndFocusesMain) {
  platform::HeadlessHost host;
  focus_main_window(host);
  EXPECT_TRUE(host.window_requests().empty());  // no main window: nothing
  host.open_window("main");
  host.open_window("settings");
  host.set_minimized("main", true);
  focus_main_window(host);
  EXPECT_EQ(host.window_requests(),
            (std::vector<std::string>{"main:show", "main:minimized", "main:unminimize", "main:focus"}));
}

}  // namespace
}  // namespace quorvel::app
