/*
 * Checks that window sizes and the maximized state survive a round trip through a JSON file keyed
 * by window label, and that damaged or implausible content reads as if there were no entry.
 */
#include <gtest/gtest.h>

#include "core/json.h"
#include "platform/gtk/window_state.h"
#include "support/temp_dir.h"

namespace quorvel::platform {
namespace {

TEST(WindowState, SizeAndMaximizedPersistPerLabel) {
  testing::TempDir dir;
  const std::string path = dir.at("config/.window-state.json");
  {
    // The scope ends this object before the second one is built, so the values checked below can
    // come only from the disk.
    WindowStateFile file(path);
    EXPECT_FALSE(file.get("main").has_value());
    file.put("main", {1200, 800, true});
    file.put("settings", {700, 520, false});
    ASSERT_TRUE(file.save().ok());
  }
  WindowStateFile again(path);
  auto main = again.get("main");
  ASSERT_TRUE(main.has_value());
  EXPECT_EQ(main->width, 1200);
  EXPECT_EQ(main->height, 800);
  EXPECT_TRUE(main->maximized);
  EXPECT_FALSE(again.get("settings")->maximized);
  // Nothing but the size and the maximized state is written.
  auto document = parse_json(testing::read_all(path));
  ASSERT_TRUE(document.ok());
  for (const auto& [label, entry] : document->items()) {
    EXPECT_EQ(entry.size(), 3u) << label;
    for (const char* key : {"width", "height", "maximized"}) EXPECT_TRUE(entry.contains(key)) << label;
  }
}

TEST(WindowState, UnreadableOrOddEntriesAreSkipped) {
  testing::TempDir dir;
  const char* documents[] = {"not json", "[1,2]", R"({"main": 5})"};
  for (const char* text : documents) {
    WindowStateFile file(dir.write(".window-state.json", text));
    EXPECT_FALSE(file.get("main").has_value()) << text;
  }
  // Entries are judged one by one. The negative width and the width of 99999999 make their entries
  // absent, while compare stays usable: its extra x does no harm, and the text given for maximized
  // reads as false.
  WindowStateFile mixed(dir.write(".window-state.json", R"({"main":{"width":-5,"height":800},
    "compare":{"width":1000,"height":700,"maximized":"yes","x":10},"huge":{"width":99999999,"height":10}})"));
  EXPECT_FALSE(mixed.get("main").has_value());
  EXPECT_FALSE(mixed.get("huge").has_value());
  ASSERT_TRUE(mixed.get("compare").has_value());
  EXPECT_FALSE(mixed.get("compare")->maximized);
}

}  // namespace
}  // namespace quorvel::platform
