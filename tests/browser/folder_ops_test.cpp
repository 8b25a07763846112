/*
 * Exercises folder validation, naming and renaming directly, and the trash and reveal operations
 * through the command layer. Files are real ones in a temporary folder, while the headless file
 * manager records the requests it gets and can be told to fail. Expected paths are canonical,
 * since the operations answer with and pass on resolved paths. Tests that trash something need the
 * shared trash location set up first, which the `Commands` fixture does on construction.
 */
#include "browser/folder_ops.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/os_error.h"
#include "shell/update_coordination.h"
#include "support/command_harness.h"
#include "support/temp_dir.h"

namespace quorvel::browser {
namespace {

// GIO reads the trash location once per process, so every test of this
// process shares one trash home (on the same file system as the temporary
// folders, so the trash is the home trash there).
const std::string& trash_home() {
  // The lambda runs once, on the first call, and sets XDG_DATA_HOME as a side effect. That call
  // has to come before anything in the process uses the trash, as a later change of the variable
  // would go unnoticed.
  static const std::string home = [] {
    std::string base = std::filesystem::temp_directory_path().string() + "/quorvel-trash-XXXXXX";
    // `mkdtemp` replaces the six X characters inside `base` itself, so afterwards `base` holds the
    // real folder name. Without that folder the variable would not be set and trashed files would
    // land in the user's own trash, hence the abort.
    if (!::mkdtemp(base.data())) std::abort();
    ::setenv("XDG_DATA_HOME", base.c_str(), 1);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(trash_home(), ec);
    });
    return base;
  }();
  return home;
}

// The original paths of everything in the trash, from its info files.
std::vector<std::string> trashed_paths() {
  std::vector<std::string> out;
  const std::string info = trash_home() + "/Trash/info";
  std::error_code ec;
  // The overload with an error code gives an empty range when the info folder does not exist yet,
  // so an unused trash yields an empty list and no exception.
  for (const auto& entry : std::filesystem::directory_iterator(info, ec)) {
    const std::string text = testing::read_all(entry.path().string());
    auto at = text.find("Path=");
    // Cuts out the text between "Path=" and the end of its line. With "Path=" at 13 and the
    // newline at 24, the length is 24 - 13 - 5 = 6, which fits "/tmp/a".
    if (at != std::string::npos) out.push_back(text.substr(at + 5, text.find('\n', at) - at - 5));
  }
  return out;
}

bool trashed(const std::string& path) {
  // The info file stores the path percent-encoded where needed; the tests use
  // plain names for the files they look up.
  for (const auto& p : trashed_paths())
    if (p == path) return true;
  return false;
}

struct Commands : testing::AllCommands {
  // `trash_home` is called only for its side effect, so that the trash location is fixed before a
  // test can send a command.
  Commands() : AllCommands(2) {
    (void)trash_home();
    host.open_window("main");
  }
  // Gives tests the recorded requests and the switches that make the next trash or reveal fail.
  platform::HeadlessFileManager& files() { return host.headless_files(); }
};

// Resolves links in the temporary path itself, so comparisons hold even where the temporary folder
// is reached through one. It throws if the path does not exist.
std::string canonical(const std::string& path) { return std::filesystem::canonical(path).string(); }

TEST(FolderValidation, PlainFoldersOnly) {
  testing::TempDir dir;
  const std::string folder = dir.mkdir("Trip");
  const std::string file = dir.write("photo.jpg", "x");
  ASSERT_EQ(::symlink(folder.c_str(), dir.at("link").c_str()), 0);

  EXPECT_EQ(*validate_folder(dir.at("Trip/./")), canonical(folder));
  EXPECT_EQ(*validate_folder(dir.at("Trip/../Trip")), canonical(folder));
  // A relative path, a regular file, a link to a folder and a path with an embedded NUL all give
  // the same refusal. A missing folder is different and reports the system's error.
  for (const std::string& refused : {std::string("Trip"), file, dir.at("link"), folder + std::string("\0x", 2)})
    EXPECT_EQ(validate_folder(refused).error(), kNotAPlainFolder) << refused;
  EXPECT_EQ(validate_folder(dir.at("gone")).error(), os_error_text(ENOENT));
  // The root passes as a plain folder and is refused only by the separate check. This is why it
  // can be revealed but not renamed or trashed.
  EXPECT_EQ(*validate_folder("/"), "/");
  EXPECT_EQ(ensure_not_root_folder("/").error(), kRootFolder);
}

TEST(FolderNames, TrimmingAndBothRules) {
  struct Case {
    const char* name;
    const char* result;  // the trimmed name, or the failure
  };
  // Trimming comes before the rules: "name. " becomes "name." and then fails for its final dot.
  // The literal with U+0085 is split because the `b` behind it is a hex digit and would be read as
  // part of the escape.
  const Case cases[] = {
      {"  Summer \t", "Summer"},
      {"\xE3\x80\x80" "夏\xC2\xA0", "夏"},  // ideographic and no-break spaces
      {"   ", kBadNameCharacters},
      {".", kBadNameCharacters},
      {"..", kBadNameCharacters},
      {"a/b", kBadNameCharacters},
      {"a\\b", kBadNameCharacters},
      {"a\tb", kBadNameCharacters},
      {"a\xC2\x85" "b", kBadNameCharacters},  // U+0085 inside the name is a control character
      {"a/b:c", kBadNameCharacters},           // rule 1 first
      {"a:b", kUnportableName},
      {"a?", kUnportableName},
      {"a*b", kUnportableName},
      {"name.", kUnportableName},
      {"name. ", kUnportableName},
      {"CON", "CON"},
  };
  for (const auto& c : cases) {
    // Both the name and the failure are texts, so one column of the table can hold either.
    auto checked = checked_folder_name(c.name);
    EXPECT_EQ(checked ? *checked : checked.error(), c.result) << c.name;
  }
}

TEST(FolderRename, RenamesWithinTheParentAndNeverReplaces) {
  testing::TempDir dir;
  const std::string parent = canonical(dir.path());
  dir.write("Trip/quorvel/a.jpg.json", "{}");
  dir.mkdir("Other");
  dir.write("taken.txt", "x");

  // Each rename starts from the name the previous one left behind, so these steps cannot be
  // reordered.
  EXPECT_EQ(*rename_folder(dir.at("Trip"), "  Trip 2024 "), parent + "/Trip 2024");
  EXPECT_TRUE(testing::exists(dir.at("Trip 2024/quorvel/a.jpg.json")));  // the records move along
  // Renaming to the current name succeeds and is not taken for a clash with itself; the next step,
  // which changes only the case of a letter, must succeed too.
  EXPECT_EQ(*rename_folder(dir.at("Trip 2024"), "Trip 2024"), parent + "/Trip 2024");
  EXPECT_EQ(*rename_folder(dir.at("Trip 2024"), "trip 2024"), parent + "/trip 2024");
  // An existing folder and an existing file both block the new name, and the checks after this
  // confirm that neither was replaced.
  EXPECT_EQ(rename_folder(dir.at("trip 2024"), "Other").error(), kNameTaken);
  EXPECT_EQ(rename_folder(dir.at("trip 2024"), "taken.txt").error(), kNameTaken);
  EXPECT_TRUE(testing::exists(dir.at("Other")));
  EXPECT_EQ(testing::read_all(dir.at("taken.txt")), "x");
  EXPECT_EQ(rename_folder(dir.at("trip 2024"), "bad:name").error(), kUnportableName);
  EXPECT_EQ(rename_folder(dir.at("missing"), "x").error(), os_error_text(ENOENT));
  EXPECT_EQ(rename_folder("/", "x").error(), kRootFolder);
}

TEST(FolderOpsCommands, RefusedWhileAnUpdateIsPrepared) {
  Commands c;
  testing::TempDir dir;
  const std::string folder = dir.mkdir("Trip");
  const std::string image = dir.write("a.jpg", "x");
  ASSERT_TRUE(shell::update_coordinator()->try_begin_preparation("main", c.host).ok());
  EXPECT_EQ(c.call("rename_directory", {{"path", folder}, {"name", "New"}}).error(), shell::kUpdatePreparing);
  // A relative path would be refused by validation as well. Getting the update error instead shows
  // that the permit is asked for before the path is looked at.
  EXPECT_EQ(c.call("trash_directory", {{"path", "relative"}}).error(), shell::kUpdatePreparing);
  EXPECT_EQ(c.call("trash_images", {{"paths", {image}}}).error(), shell::kUpdatePreparing);
  EXPECT_TRUE(testing::exists(folder));
  EXPECT_TRUE(c.files().trash_requests().empty());
  // The reveals take no permit.
  EXPECT_TRUE(c.call("reveal_directory", {{"path", folder}}).ok());
}

TEST(FolderTrash, TheFolderGoesToTheTrashWithItsRecords) {
  Commands c;
  testing::TempDir dir;
  const std::string folder = dir.mkdir("Old shoot");
  dir.write("Old shoot/a.jpg", "x");
  dir.write("Old shoot/quorvel/a.jpg.json", "{}");

  auto reply = c.call("trash_directory", {{"path", folder}});
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_TRUE(reply->is_null());
  EXPECT_FALSE(testing::exists(folder));
  // The info file may hold the space as it is or as %20, so either form counts.
  EXPECT_TRUE(trashed(canonical(dir.path()) + "/Old%20shoot") || trashed(canonical(dir.path()) + "/Old shoot"));

  const std::string kept = dir.mkdir("Kept");
  // The failure is registered under the canonical path, the form in which the command hands the
  // folder on.
  c.files().fail_trash(canonical(kept), "no trash here");
  EXPECT_EQ(c.call("trash_directory", {{"path", kept}}).error(), std::string(kFolderTrashFailed) + "no trash here");
  EXPECT_TRUE(testing::exists(kept));
  EXPECT_EQ(c.call("trash_directory", {{"path", "/"}}).error(), kRootFolder);
  ASSERT_EQ(::symlink(kept.c_str(), dir.at("junction").c_str()), 0);
  EXPECT_EQ(c.call("trash_directory", {{"path", dir.at("junction")}}).error(), kNotAPlainFolder);
}

TEST(ImageTrash, OneAfterAnotherUntilTheFirstFailure) {
  Commands c;
  testing::TempDir dir;
  const std::string first = dir.write("it's $HOME; a.jpg", "1");
  const std::string third = dir.write("c.jpg", "3");
  dir.write("quorvel/it's $HOME; a.jpg.json", "{}");

  // An empty list is a success with a null reply and never reaches the file manager.
  EXPECT_TRUE(c.call("trash_images", {{"paths", Json::array()}})->is_null());
  EXPECT_TRUE(c.files().trash_requests().empty());

  const std::string missing = dir.at("b.jpg");
  // The first image is already in the trash when the missing one stops the run. It is not brought
  // back, and the third is never tried.
  EXPECT_EQ(c.call("trash_images", {{"paths", {first, missing, third}}}).error(), std::string(kFileNotFound) + missing);
  EXPECT_FALSE(testing::exists(first));
  EXPECT_TRUE(testing::exists(third));
  EXPECT_TRUE(testing::exists(dir.at("quorvel/it's $HOME; a.jpg.json")));  // records stay
  // Only the first path was requested: the missing file was turned down before the file manager
  // was asked. The quote, dollar sign and semicolon in the name arrive unchanged.
  EXPECT_EQ(c.files().trash_requests(), std::vector<std::string>{first});

  // A folder in the list is reported as a file that was not found, so this command cannot trash
  // folders.
  EXPECT_EQ(c.call("trash_images", {{"paths", {dir.path()}}}).error(), std::string(kFileNotFound) + dir.path());
  c.files().fail_trash(third, "refused");
  // For images the message ends with the path, whereas a failed folder trash ends with the file
  // manager's own reason.
  EXPECT_EQ(c.call("trash_images", {{"paths", {third}}}).error(), std::string(kFileTrashFailed) + third);
  EXPECT_TRUE(testing::exists(third));
}

TEST(Reveal, FilesAndFoldersByTheirCanonicalPaths) {
  Commands c;
  testing::TempDir dir;
  const std::string folder = dir.mkdir("My photos");
  const std::string image = dir.write("My photos/a b.jpg", "x");
  ASSERT_EQ(::symlink(image.c_str(), dir.at("link.jpg").c_str()), 0);
  ASSERT_EQ(::symlink(folder.c_str(), dir.at("folder-link").c_str()), 0);

  EXPECT_TRUE(c.call("reveal_file", {{"path", dir.at("My photos/../My photos/a b.jpg")}}).ok());
  EXPECT_TRUE(c.call("reveal_directory", {{"path", folder}}).ok());
  EXPECT_TRUE(c.call("reveal_directory", {{"path", "/"}}).ok());
  // The requests hold resolved paths in call order, so the `..` in the first path is gone by then.
  EXPECT_EQ(c.files().reveal_requests(), (std::vector<std::string>{canonical(image), canonical(folder), "/"}));

  EXPECT_EQ(c.call("reveal_file", {{"path", folder}}).error(), kNotAPlainFile);
  // A link is refused even though its target is a regular file, and a relative path is refused
  // too.
  EXPECT_EQ(c.call("reveal_file", {{"path", dir.at("link.jpg")}}).error(), kNotAPlainFile);
  EXPECT_EQ(c.call("reveal_file", {{"path", "a b.jpg"}}).error(), kNotAPlainFile);
  EXPECT_EQ(c.call("reveal_file", {{"path", dir.at("gone.jpg")}}).error(), os_error_text(ENOENT));
  EXPECT_EQ(c.call("reveal_directory", {{"path", dir.at("folder-link")}}).error(), kNotAPlainFolder);
  c.files().fail_reveal("no file manager");
  // The file manager's message is passed on as it is, without a prefix like the ones the trash
  // errors have.
  EXPECT_EQ(c.call("reveal_file", {{"path", image}}).error(), "no file manager");
}

}  // namespace
}  // namespace quorvel::browser
