// The folder tree listing and the folder entry points (picker and drops), as
// module functions and through the registry.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "browser/folders.h"
#include "browser_commands.h"
#include "support/temp_dir.h"

namespace quorvel::browser {
namespace {

namespace sfs = std::filesystem;

std::vector<std::string> names_of(const std::vector<SubfolderEntry>& entries) {
  std::vector<std::string> names;
  for (const auto& entry : entries) names.push_back(entry.name);
  return names;
}

// The result points into the vector that was passed in, so it holds only while that vector lives
// unchanged. A name that is not listed gives null, which callers must check before use.
const SubfolderEntry* find(const std::vector<SubfolderEntry>& entries, std::string_view name) {
  for (const auto& entry : entries)
    if (entry.name == name) return &entry;
  return nullptr;
}

TEST(ListChildFolders, ListsVisibleFoldersSortedByTheBytesOfTheirNames) {
  testing::TempDir dir;
  // One of each sorting class: a digit, capitals, small letters and a name that starts above
  // ASCII. The last three ASCII names differ from the hidden ones below by case or by one
  // character, so they must stay visible.
  for (const char* name : {"c", "a", "B", "2024", "\xc3\xa9t\xc3\xa9", "Quorvel", "quorvel.backup", "quorvel2"})
    dir.mkdir(name);
  // Hidden by name, exactly and case-sensitively.
  for (const char* name : {"quorvel", "orbisk", "quorvel.backup_20240101-120000", "orbisk.backup_x", ".git", ".cache"})
    dir.mkdir(name);
  dir.mkdir("bad\xff");  // not UTF-8
  dir.write("a.jpg", "x");
  dir.write("Z.txt", "x");

  auto listed = list_child_folders(dir.path());
  ASSERT_TRUE(listed.ok()) << listed.error();
  // Plain byte order puts '2' (0x32) before 'B' (0x42), capitals before small letters, and the
  // name starting with 0xC3 last. "quorvel.backup" precedes "quorvel2" because '.' is 0x2E and '2'
  // is 0x32.
  EXPECT_EQ(names_of(*listed), (std::vector<std::string>{"2024", "B", "Quorvel", "a", "c", "quorvel.backup", "quorvel2",
                                                         "\xc3\xa9t\xc3\xa9"}));
  for (const auto& entry : *listed) EXPECT_EQ(entry.path, dir.path() + "/" + entry.name);
}

TEST(ListChildFolders, TellsWhichChildFoldersHaveVisibleChildFoldersOfTheirOwn) {
  testing::TempDir dir;
  dir.mkdir("nested/inner");
  dir.write("files-only/a.jpg", "x");
  dir.mkdir("files-only/.git");  // hidden folders do not count
  dir.mkdir("data-only/quorvel");
  dir.mkdir("empty");
  dir.mkdir("linked");
  // The only thing inside "linked" is this link, so its has_children can be true only if links to
  // folders count as child folders.
  ASSERT_EQ(symlink(dir.at("nested").c_str(), dir.at("linked/to-nested").c_str()), 0);

  auto listed = list_child_folders(dir.path());
  ASSERT_TRUE(listed.ok()) << listed.error();
  struct Case { const char* name; bool has_children; };
  // "data-only" holds just a folder whose name is hidden, and "files-only" a file and a hidden
  // folder. Both must look childless, so the check has to use the same visibility rule as the
  // listing.
  for (const Case c : {Case{"nested", true}, {"files-only", false}, {"data-only", false}, {"empty", false}, {"linked", true}}) {
    const SubfolderEntry* entry = find(*listed, c.name);
    ASSERT_NE(entry, nullptr) << c.name;
    EXPECT_EQ(entry->has_children, c.has_children) << c.name;
  }
}

TEST(ListChildFolders, FollowsLinksToFoldersUnderTheirOwnPathsAndLeavesBrokenOnesOut) {
  testing::TempDir dir;
  dir.mkdir("photos/2024/raw");
  dir.mkdir("gone");
  dir.write("file.jpg", "x");
  ASSERT_EQ(symlink(dir.at("photos").c_str(), dir.at("link-to-photos").c_str()), 0);
  ASSERT_EQ(symlink(dir.at("gone").c_str(), dir.at("link-to-gone").c_str()), 0);
  ASSERT_EQ(symlink(dir.at("file.jpg").c_str(), dir.at("link-to-file").c_str()), 0);
  // Removing the target after linking leaves link-to-gone dangling, and takes "gone" itself out of
  // the expected names.
  sfs::remove(dir.at("gone"));

  auto listed = list_child_folders(dir.path());
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_EQ(names_of(*listed), (std::vector<std::string>{"link-to-photos", "photos"}));
  // The entry keeps the link's own path and is not resolved to "photos", while has_children is
  // answered from the target, which contains "2024".
  EXPECT_EQ((*listed)[0].path, dir.at("link-to-photos"));
  EXPECT_TRUE((*listed)[0].has_children);

  // A link given as the requested path lists its target's entries under the given path.
  auto through_link = list_child_folders(dir.at("link-to-photos"));
  ASSERT_TRUE(through_link.ok()) << through_link.error();
  ASSERT_EQ(through_link->size(), 1u);
  EXPECT_EQ((*through_link)[0].path, dir.at("link-to-photos") + "/2024");
  EXPECT_TRUE((*through_link)[0].has_children);
}

TEST(ListChildFolders, JoinsWithoutDoublingATrailingSeparator) {
  testing::TempDir dir;
  dir.mkdir("2024");
  // The given path already ends in a separator, so a plain join would give "//2024" in the middle
  // of the entry's path.
  auto listed = list_child_folders(dir.path() + "/");
  ASSERT_TRUE(listed.ok()) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].path, dir.path() + "/2024");

  // The root is the one path that is nothing but a separator: its entries must read "/name", not
  // "//name".
  auto root = list_child_folders("/");
  ASSERT_TRUE(root.ok()) << root.error();
  // Without this the loop below would pass on an empty listing without checking anything.
  ASSERT_FALSE(root->empty());
  for (const auto& entry : *root) EXPECT_EQ(entry.path, "/" + entry.name);
}

TEST(ListChildFolders, RefusesWhatIsNotAFolderWithThePathAsPassed) {
  testing::TempDir dir;
  dir.write("a.jpg", "x");
  // The NUL case needs the length-taking string constructor. Built from the bare literal, the
  // suffix would be empty and the path would name the existing temp folder, whose listing
  // succeeds.
  for (const std::string& path : {dir.at("a.jpg"), dir.at("missing"), dir.at("missing/"), std::string(""),
                                  dir.path() + std::string("\0x", 2)}) {
    auto listed = list_child_folders(path);
    ASSERT_FALSE(listed.ok()) << path;
    // The path comes back byte for byte, including the trailing slash of "missing/" and the
    // embedded NUL.
    EXPECT_EQ(listed.error(), "not a directory: " + path);
  }
}

TEST(ListChildFolders, UnreadableFoldersFailOrCountAsChildless) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  testing::TempDir dir;
  dir.mkdir("locked/inner");
  dir.mkdir("top/locked-child/inner");
  // Access is taken away only after the inner folders exist, since nothing can be created below a
  // folder with mode 0.
  ASSERT_EQ(chmod(dir.at("locked").c_str(), 0), 0);
  ASSERT_EQ(chmod(dir.at("top/locked-child").c_str(), 0), 0);

  auto refused = list_child_folders(dir.at("locked"));
  ASSERT_FALSE(refused.ok());
  // The locked path is still known to be a folder, because looking it up needs only its parent.
  // The failure comes from reading its contents, so the system's error text is expected instead of
  // "not a directory".
  EXPECT_EQ(refused.error(), "Permission denied (os error 13)");

  auto listed = list_child_folders(dir.at("top"));
  ASSERT_TRUE(listed.ok()) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  // locked-child does contain "inner", but it cannot be read. That counts as no children and does
  // not fail the listing of its parent.
  EXPECT_FALSE((*listed)[0].has_children);

  // Emptying and removing a folder that has contents needs access to it, so the modes are restored
  // before the temp folder goes away.
  chmod(dir.at("locked").c_str(), 0700);
  chmod(dir.at("top/locked-child").c_str(), 0700);
}

TEST(FirstDroppedFolder, AnswersTheFirstPathThatLeadsToAFolderAsPassed) {
  testing::TempDir dir;
  const std::string a = dir.write("a.jpg", "x"), b = dir.write("b.jpg", "x"), c = dir.write("c.txt", "x");
  const std::string folder = dir.mkdir("folder");
  const std::string later = dir.mkdir("later");
  const std::string deleted = dir.mkdir("deleted");
  sfs::remove(deleted);
  const std::string link = dir.at("link");
  ASSERT_EQ(symlink(folder.c_str(), link.c_str()), 0);

  // Files are passed over and the search stops at the first folder, so "later" is not the answer
  // although it is a folder too.
  EXPECT_EQ(first_dropped_folder({a, b, c, folder, later}), folder);
  EXPECT_EQ(first_dropped_folder({a, b}), std::nullopt);
  EXPECT_EQ(first_dropped_folder({}), std::nullopt);
  // A link to a folder qualifies, and the answer is the link's path, not its target's.
  EXPECT_EQ(first_dropped_folder({link, later}), link);
  // Paths that no longer exist are skipped like files, and the trailing slash of the match is
  // kept.
  EXPECT_EQ(first_dropped_folder({deleted, dir.at("missing"), later + "/"}), later + "/");
  EXPECT_EQ(first_dropped_folder({std::string("\0", 1), later}), later);
}

}  // namespace
}  // namespace quorvel::browser

namespace quorvel::app {
namespace {

using Fixture = testing::BrowserCommands;

TEST(FolderCommands, ListSubdirectoriesRepliesEntriesWithTheirKeysInOrder) {
  Fixture f;
  testing::TempDir dir;
  dir.mkdir("b/inner");
  dir.mkdir("a");
  // The folders were made as b, then a, so the sorted reply cannot come from creation order.
  auto reply = call_command(f.registry, "list_subdirectories", {{"path", dir.path()}});
  ASSERT_TRUE(reply.ok()) << reply.error();
  // Comparing serialised text checks the order of the keys as well as their values.
  EXPECT_EQ(to_json_text(*reply), to_json_text(Json::array({
                                      {{"path", dir.at("a")}, {"name", "a"}, {"hasChildren", false}},
                                      {{"path", dir.at("b")}, {"name", "b"}, {"hasChildren", true}},
                                  })));

  auto missing = call_command(f.registry, "list_subdirectories", {{"path", dir.at("nope")}});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "not a directory: " + dir.at("nope"));
  // A call without the key fails on its arguments, with a message that names both the argument and
  // the command.
  auto no_path = call_command(f.registry, "list_subdirectories", Json::object());
  ASSERT_FALSE(no_path.ok());
  EXPECT_EQ(no_path.error(), "invalid argument `path` for command list_subdirectories: missing required key");
}

TEST(FolderCommands, PickDirectoryAnswersTheChosenFolderOrNull) {
  Fixture f;
  // The headless dialogs answer with a preset choice, so no window opens and the folder need not
  // exist.
  f.host.headless_dialogs().set_folder_choice(std::string("/photos/2024"));
  auto chosen = call_command(f.registry, "pick_directory", Json::object());
  ASSERT_TRUE(chosen.ok()) << chosen.error();
  EXPECT_EQ(*chosen, "/photos/2024");

  f.host.headless_dialogs().set_folder_choice(std::string("/photos/bad\xff"));
  auto lossy = call_command(f.registry, "pick_directory", Json::object());
  ASSERT_TRUE(lossy.ok());
  // 0xFF cannot occur in UTF-8, so the reply carries the replacement character U+FFFD (EF BF BD)
  // in its place.
  EXPECT_EQ(*lossy, "/photos/bad\xef\xbf\xbd");

  // No choice stands for a cancelled dialog, which is a successful reply of null and not an error.
  f.host.headless_dialogs().set_folder_choice(std::nullopt);
  auto cancelled = call_command(f.registry, "pick_directory", Json::object());
  ASSERT_TRUE(cancelled.ok());
  EXPECT_TRUE(cancelled->is_null());
}

TEST(FolderCommands, FindDroppedDirectoryAnswersTheFirstFolderOrNull) {
  Fixture f;
  testing::TempDir dir;
  const std::string file = dir.write("a.jpg", "x");
  const std::string folder = dir.mkdir("shoot");
  auto found = call_command(f.registry, "find_dropped_directory", {{"paths", Json::array({file, folder})}});
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(*found, folder);
  // Finding no folder is also a successful null; only a badly typed argument, as below, is an
  // error.
  auto none = call_command(f.registry, "find_dropped_directory", {{"paths", Json::array({file})}});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->is_null());
  auto wrong = call_command(f.registry, "find_dropped_directory", {{"paths", "x"}});
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error(), "invalid argument `paths` for command find_dropped_directory: expected an array, found a string");
}

}  // namespace
}  // namespace quorvel::app
