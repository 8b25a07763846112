// The desktop program's setup hook, with a recording stand-in for the window
// layer: its order, its fatal failures and the cache-move dialog.

#include <gtest/gtest.h>

#include "app/run_app.h"
#include "app/setup.h"
#include "shell/app_folders.h"
#include "shell/cache_location.h"
#include "shell/cache_root.h"
#include "shell/scoped_env.h"
#include "shell/window_jobs.h"
#include "support/temp_dir.h"

namespace quorvel::app {
namespace {

using quorvel::testing::ScopedEnv;
using quorvel::testing::TempDir;

struct NoMenu : platform::NativeMenu {
  void relabel(platform::MenuLanguage) override {}
};

struct RecordingHost : SetupHost {
  std::vector<std::string> steps;
  std::vector<std::pair<std::string, std::string>> messages;
  std::string window_state_file;
  std::optional<std::string> menu_failure;

  void show_message(const std::string& title, const std::string& text) override {
    steps.push_back("dialog");
    messages.emplace_back(title, text);
  }
  Result<std::shared_ptr<platform::NativeMenu>> install_menu() override {
    steps.push_back("menu");
    if (menu_failure) return fail(*menu_failure);
    return std::shared_ptr<platform::NativeMenu>(std::make_shared<NoMenu>());
  }
  void set_window_state_file(std::string path) override {
    steps.push_back("window-state");
    window_state_file = std::move(path);
  }
};

void reset_process_state() {
  shell::reset_cache_root_for_tests();
  shell::reset_cache_location_state_for_tests();
  shell::reset_app_folders_for_tests();
  set_taken_at_cache_loader(nullptr);
}

struct UserHome {
  TempDir dir;
  ScopedEnv env;
  std::string config = dir.at("config/dev.local.orbisk");
  UserHome() {
    reset_process_state();
    env.set("HOME", dir.path());
    env.set("XDG_CONFIG_HOME", dir.at("config"));
    env.set("XDG_DATA_HOME", dir.at("data"));
    env.set("XDG_CACHE_HOME", dir.at("cache"));
    env.set("ORBISK_RESOURCE_DIR", dir.at("resources"));
  }
  ~UserHome() { reset_process_state(); }
  void settings(const std::string& text) { dir.write("config/dev.local.orbisk/cache-location.json", text); }
};

bool has_all_states(const StateStore& states) {
  return states.find<platform::MenuHandles>() && states.find<shell::CacheLimits>() &&
         states.find<shell::SimilarityJobs>() && states.find<shell::BrowseJobs>() &&
         states.find<shell::ModelDownloadSlot>();
}

TEST(SetupHook, AFirstStartUsesTheDefaultCacheWithoutADialog) {
  UserHome home;
  RecordingHost host;
  StateStore states;
  ASSERT_TRUE(setup_app(host, states).ok());
  EXPECT_EQ(host.steps, (std::vector<std::string>{"window-state", "menu"}));
  EXPECT_EQ(host.window_state_file, home.config + "/.window-state.json");
  EXPECT_EQ(shell::cache_root(), home.dir.at("cache/dev.local.orbisk/orbisk-cache"));
  EXPECT_TRUE(has_all_states(states));
  ASSERT_NE(shell::nikon_sdk_folder(), nullptr);
  EXPECT_EQ(*shell::nikon_sdk_folder(), home.dir.at("resources/nikon-sdk"));
  EXPECT_EQ(*shell::model_folder(), home.dir.at("data/dev.local.orbisk/models"));
}

TEST(SetupHook, ARelativeCacheFolderEndsTheStart) {
  UserHome home;
  home.settings(R"({"directory":"relative/cache","pending":null})");
  RecordingHost host;
  StateStore states;
  auto status = setup_app(host, states);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "キャッシュ保存先には絶対パスが必要です");
  EXPECT_EQ(host.steps, (std::vector<std::string>{"window-state"}));  // no menu, no dialog
  EXPECT_FALSE(states.find<platform::MenuHandles>());
  EXPECT_FALSE(shell::cache_location_state());
}

TEST(SetupHook, AnUnreadableSettingsFileEndsTheStart) {
  UserHome home;
  home.settings("{ not json");
  RecordingHost host;
  StateStore states;
  auto status = setup_app(host, states);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().rfind("キャッシュ設定を読み込めません: ", 0), 0u) << status.error();
  EXPECT_TRUE(host.messages.empty());
}

TEST(SetupHook, AFailedMoveShowsTheDialogAndKeepsTheOldCache) {
  UserHome home;
  const std::string old_cache = home.dir.mkdir("old/orbisk-cache");
  home.dir.write("old/orbisk-cache/thumb.jpg", "cached");
  home.dir.write("blocked", "a file where the new folder would go");
  const std::string pending = home.dir.at("blocked/orbisk-cache");
  home.settings(R"({"directory":")" + old_cache + R"(","pending":")" + pending + R"("})");
  RecordingHost host;
  StateStore states;
  ASSERT_TRUE(setup_app(host, states).ok());
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0].first, "Quorvel — キャッシュ保存先");
  const std::string prefix = "キャッシュの移動に失敗しました。元の保存先を使用します。\n";
  EXPECT_EQ(host.messages[0].second.rfind(prefix, 0), 0u) << host.messages[0].second;
  EXPECT_GT(host.messages[0].second.size(), prefix.size());  // the cause follows
  // The dialog comes before the menu; the old place stays in use and the move stays pending.
  EXPECT_EQ(host.steps, (std::vector<std::string>{"window-state", "dialog", "menu"}));
  EXPECT_EQ(shell::cache_root(), old_cache);
  EXPECT_EQ(testing::read_all(old_cache + "/thumb.jpg"), "cached");
  auto record = shell::cache_location_state()->snapshot();
  ASSERT_TRUE(record.ok());
  EXPECT_EQ(record->pending_directory, pending);
  EXPECT_TRUE(has_all_states(states));
}

TEST(SetupHook, AMenuThatCannotBeBuiltEndsTheStart) {
  UserHome home;
  RecordingHost host;
  host.menu_failure = "cannot create the menu bar";
  StateStore states;
  auto status = setup_app(host, states);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "cannot create the menu bar");
  EXPECT_FALSE(states.find<platform::MenuHandles>());
  EXPECT_FALSE(states.find<shell::BrowseJobs>());
}

TEST(SetupHook, ASecondSetupFindsTheCacheAlreadyFixed) {
  UserHome home;
  RecordingHost host;
  StateStore states;
  ASSERT_TRUE(setup_app(host, states).ok());
  RecordingHost again;
  StateStore more;
  auto status = setup_app(again, more);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "キャッシュ保存先は初期化済みです");
}

}  // namespace
}  // namespace quorvel::app
