/*
 * Tests the life of the cache folder's location from choice to finished move. A choice made while
 * the program runs is only recorded as pending in a JSON settings file; the next start reads that
 * file, copies the cached files, saves the new location and then deletes the old files. Each
 * scenario builds its own temporary folder tree, so scenarios share no files, and failures are
 * produced by a scoped fault hook that picks an operation and a path. The update coordinator and
 * one location state are process-wide, so the tests that use them reset them first.
 */
#include "shell/cache_location.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "core/file_ops.h"
#include "core/os_error.h"
#include "file_times.h"
#include "platform/headless/headless_host.h"
#include "shell/update_coordination.h"
#include "support/temp_dir.h"

namespace quorvel::shell {
namespace {

using quorvel::testing::exists;
using quorvel::testing::mtime_of;
using quorvel::testing::read_all;
using quorvel::testing::same_time;
using quorvel::testing::set_mtime;
using quorvel::testing::TempDir;

// Default modification time for files made here. Tests add small tick offsets (12345, 99) where
// two files must have times that can be told apart.
constexpr FileTime kTime = 1'650'000'000LL * quorvel::testing::kTicksPerSecond + 4567891;

// Files a settings write left behind in a folder (its temporaries end in ".tmp").
int temporaries_in(const std::string& folder) {
  // The error_code overload yields an empty range when the folder cannot be opened, so a missing
  // folder also counts as 0. A result of 0 shows that nothing was left behind, not that the folder
  // exists.
  int count = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    count += entry.path().filename().string().ends_with(".tmp");
  return count;
}

// Builds the exact text a settings write should produce; a null pointer becomes JSON null and both
// keys are present in every result. Comparisons against it are byte for byte. The literal text
// expected in WritesTheRecordAndNullForTheDefault pins the format independently of this helper.
std::string settings_text(const char* directory, const char* pending) {
  Json j = Json::object();
  j["directory"] = directory ? Json(directory) : Json(nullptr);
  j["pending"] = pending ? Json(pending) : Json(nullptr);
  return to_pretty_json_text(j);
}

// An empty error means the text must parse. Objects may lack either key, reorder them or carry
// unknown ones, but a repeated known key is an error. The array form is positional, directory then
// pending, and needs exactly two elements: one or three are refused even if the extra one is null.
TEST(CacheSettingsFile, IsReadLeniently) {
  struct Case {
    const char* text;
    std::optional<std::string> directory, pending;
    std::string error;
  };
  const Case cases[] = {
      {"{}", {}, {}, ""},
      {R"({"directory":"/a/orbisk-cache","pending":null})", "/a/orbisk-cache", {}, ""},
      {R"({"pending":"/p","directory":"/d"})", "/d", "/p", ""},
      {R"({"directory":"/d","extra":[1,2],"other":{"x":1}})", "/d", {}, ""},
      {R"(["/d", "/p"])", "/d", "/p", ""},
      {R"([null, "/p"])", {}, "/p", ""},
      {R"({"directory":"/a","directory":"/b"})", {}, {}, "duplicate field `directory`"},
      {R"(["/d"])", {}, {}, "invalid length 1, expected struct Settings with 2 elements"},
      {R"(["/d", null, null])", {}, {}, "invalid length 3, expected struct Settings with 2 elements"},
      {"5", {}, {}, "invalid type: integer `5`, expected struct Settings"},
      {R"("text")", {}, {}, "invalid type: string \"text\", expected struct Settings"},
      {"null", {}, {}, "invalid type: null, expected struct Settings"},
      {R"({"directory":5})", {}, {}, "invalid type: integer `5`, expected a string"},
      {R"({"pending":true})", {}, {}, "invalid type: boolean `true`, expected a string"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_cache_settings(c.text);
    if (!c.error.empty()) {
      ASSERT_FALSE(parsed.ok()) << c.text;
      EXPECT_EQ(parsed.error(), c.error);
      continue;
    }
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error();
    EXPECT_EQ(parsed->directory, c.directory) << c.text;
    EXPECT_EQ(parsed->pending, c.pending) << c.text;
  }
  // Text that is not JSON at all must fail too, but the parser's wording is left open here, unlike
  // the exact messages above.
  EXPECT_FALSE(parse_cache_settings("{").ok());
}

// One temporary tree with a settings path, a default cache folder and two candidate targets. Only
// the parents "drive" and "other" are created, so a target's existence later shows whether the
// code under test made it. dir must stay the first member: the other initialisers call it, and
// members are initialised in declaration order.
struct Places {
  TempDir dir;
  std::string settings = dir.at("config/cache-location.json");
  std::string default_cache = dir.at("cache-base/orbisk-cache");
  std::string chosen = dir.mkdir("drive") + "/orbisk-cache";
  std::string other = dir.mkdir("other") + "/orbisk-cache";

  CacheLocationRecord record(const std::string& current, std::optional<std::string> pending = {}) const {
    return CacheLocationRecord{settings, default_cache, current, std::move(pending)};
  }
  void write_settings(const std::string& text) const { dir.write("config/cache-location.json", text); }
  std::string settings_now() const { return read_all(settings); }
  // Creates a file with given bytes and time and returns its full path. The result of mkdir is
  // ignored because the folder often exists already from an earlier call.
  std::string file(const std::string& folder, const std::string& name, const std::string& bytes,
                   FileTime t = kTime) const {
    ::mkdir(folder.c_str(), 0755);
    std::string path = folder + "/" + name;
    // Strips the temporary root and its slash, since dir.write takes a relative path: with root
    // /tmp/t, /tmp/t/drive/orbisk-cache/a.jpg becomes drive/orbisk-cache/a.jpg. The folder must
    // therefore lie inside the temporary tree.
    std::string relative = path.substr(dir.path().size() + 1);
    dir.write(relative, bytes);
    // The time is set after the write, because writing the bytes would replace it with the current
    // time.
    EXPECT_TRUE(set_mtime(path, t));
    return path;
  }
};

TEST(CacheLocationStartup, SettingsFileVariants) {
  struct Case {
    const char* name;
    std::optional<std::string> text;  // none: no file
    std::string current;              // "default" or a path
    std::string fatal;
  };
  // The word "default" stands for the default cache path, which is not known until each case makes
  // its own Places. The /elsewhere cases start without a message although nothing creates that
  // folder here: without a pending move, a missing current folder does not stop the start or cause
  // a warning.
  const Case cases[] = {
      {"no file", std::nullopt, "default", ""},
      {"empty object", "{}", "default", ""},
      {"chosen directory", R"({"directory":"/elsewhere/orbisk-cache","pending":null})", "/elsewhere/orbisk-cache", ""},
      {"array form", R"(["/elsewhere/orbisk-cache", null])", "/elsewhere/orbisk-cache", ""},
      {"unknown keys", R"({"colour":"blue","directory":null})", "default", ""},
      {"relative directory", R"({"directory":"cache/orbisk-cache"})", "", kNeedAbsolutePath},
      {"relative pending", R"({"pending":"orbisk-cache"})", "", kNeedAbsolutePath},
      {"duplicate key", R"({"pending":null,"pending":null})", "",
       std::string(kCannotReadSettings) + "duplicate field `pending`"},
      {"wrong shape", "[]", "", std::string(kCannotReadSettings) + "invalid length 0, expected struct Settings with 2 elements"},
      {"not JSON", "{\"directory\":", "", "parse error"},
  };
  for (const auto& c : cases) {
    Places p;
    if (c.text) p.write_settings(*c.text);
    auto startup = start_cache_location(p.settings, p.default_cache);
    if (!c.fatal.empty()) {
      ASSERT_FALSE(startup.ok()) << c.name;
      // rfind with position 0 is a starts-with test. The marker "parse error" maps to the fixed
      // prefix only, so the parser's own detail is not compared; the other cases must also match
      // in full just below.
      EXPECT_EQ(startup.error().rfind(c.fatal == "parse error" ? kCannotReadSettings : c.fatal, 0), 0u)
          << c.name << ": " << startup.error();
      if (c.fatal != "parse error") {
        EXPECT_EQ(startup.error(), c.fatal) << c.name;
      }
      continue;
    }
    ASSERT_TRUE(startup.ok()) << c.name << ": " << startup.error();
    EXPECT_EQ(startup->record.current_directory, c.current == "default" ? p.default_cache : c.current) << c.name;
    EXPECT_EQ(startup->record.default_directory, p.default_cache);
    EXPECT_EQ(startup->record.settings_path, p.settings);
    EXPECT_FALSE(startup->record.pending_directory.has_value());
    EXPECT_FALSE(startup->message.has_value()) << c.name;
  }
}

TEST(CacheLocationStartup, AnUnreadableSettingsFileEndsTheStart) {
  Places p;
  // A folder at the settings path makes reading fail with EISDIR. That must end the start, whereas
  // an absent file simply means the defaults.
  p.dir.mkdir("config/cache-location.json");
  auto startup = start_cache_location(p.settings, p.default_cache);
  ASSERT_FALSE(startup.ok());
  EXPECT_EQ(startup.error(), std::string(kCannotReadSettings) + os_error_text(EISDIR));
}

TEST(CacheMove, MovesEveryFileKeepsTimesAndDeletesTheOldOnes) {
  Places p;
  std::string a = p.file(p.default_cache, "thumb-a.jpg", std::string(20000, 'a'), kTime);
  // A cached file whose name ends in .tmp is moved like the others, not skipped as a leftover. Its
  // different time would also reveal times being swapped between files.
  std::string b = p.file(p.default_cache, "b.png.tmp", "bbb", kTime + 12345);
  // Read before the start, because a successful move deletes the sources and their times with
  // them.
  auto before_a = mtime_of(a), before_b = mtime_of(b);
  p.write_settings(settings_text(nullptr, p.chosen.c_str()));

  auto startup = start_cache_location(p.settings, p.default_cache);
  ASSERT_TRUE(startup.ok()) << startup.error();
  EXPECT_FALSE(startup->message.has_value()) << *startup->message;
  EXPECT_EQ(startup->record.current_directory, p.chosen);
  EXPECT_FALSE(startup->record.pending_directory.has_value());
  EXPECT_EQ(read_all(p.chosen + "/thumb-a.jpg"), std::string(20000, 'a'));
  EXPECT_EQ(read_all(p.chosen + "/b.png.tmp"), "bbb");
  EXPECT_TRUE(same_time(mtime_of(p.chosen + "/thumb-a.jpg"), before_a));
  EXPECT_TRUE(same_time(mtime_of(p.chosen + "/b.png.tmp"), before_b));
  EXPECT_FALSE(exists(p.chosen + "/" + kCopyMarkerName));
  EXPECT_FALSE(exists(a));
  EXPECT_FALSE(exists(b));
  EXPECT_TRUE(exists(p.default_cache));  // the folder itself stays
  // The finished move turns the pending path into the directory and clears pending, so a later
  // start has no move left to do.
  EXPECT_EQ(p.settings_now(), settings_text(p.chosen.c_str(), nullptr));
  EXPECT_EQ(temporaries_in(p.dir.at("config")), 0);
}

// Files already in the target are matched by content, not by time, so a resumed move can skip
// them.
TEST(CacheMove, AnInterruptedMoveResumesWithoutCopyingIdenticalFilesAgain) {
  Places p;
  p.file(p.default_cache, "a.jpg", "same bytes");
  p.file(p.default_cache, "b.jpg", "second");
  // The earlier attempt copied a.jpg and was cut short while copying b.jpg.
  std::string copied = p.file(p.chosen, "a.jpg", "same bytes", kTime + 99);
  // The marker holds "seco", the first four bytes of "second", as a cut-off copy would leave it.
  // It must be discarded and not counted as a target file that the source lacks, which would
  // refuse the move.
  p.file(p.chosen, kCopyMarkerName, "seco");
  auto copied_time = mtime_of(copied);
  p.write_settings(settings_text(nullptr, p.chosen.c_str()));

  auto startup = start_cache_location(p.settings, p.default_cache);
  ASSERT_TRUE(startup.ok());
  EXPECT_FALSE(startup->message.has_value());
  EXPECT_EQ(startup->record.current_directory, p.chosen);
  // The earlier copy was given a time 99 ticks later than its source. A fresh copy would bring
  // over the source's time, so an unchanged time means that the file was skipped.
  EXPECT_TRUE(same_time(mtime_of(copied), copied_time));  // left as it was, not copied again
  EXPECT_EQ(read_all(p.chosen + "/b.jpg"), "second");
  EXPECT_FALSE(exists(p.chosen + "/" + kCopyMarkerName));
  EXPECT_FALSE(exists(p.default_cache + "/a.jpg"));
}

// The cause is a function because most of the refusals about differing files name a path that
// exists only once the case has its Places.
TEST(CacheMove, FailuresKeepTheOldPlaceAndTheSettingsFile) {
  struct Case {
    const char* name;
    std::function<void(Places&)> arrange;
    std::function<std::string(Places&)> cause;
  };
  // The first differing file has 11 bytes against the source's 10, the second has exactly 10. The
  // second case therefore fails only if contents are compared and not just sizes. The last two
  // cases arrange nothing on disk and rely on the fault hook set up in the loop.
  const Case cases[] = {
      {"a differing file in the target",
       [](Places& p) { p.file(p.chosen, "a.jpg", "other bytes"); },
       [](Places& p) { return std::string(kTargetDiffers) + p.chosen + "/a.jpg"; }},
      {"a same-sized differing file",
       [](Places& p) { p.file(p.chosen, "a.jpg", "ABCDEFGHIJ"); },
       [](Places& p) { return std::string(kTargetDiffers) + p.chosen + "/a.jpg"; }},
      {"a target file the source lacks",
       [](Places& p) { p.file(p.chosen, "z.json", "{}"); },
       [](Places& p) { return std::string(kTargetDiffers) + p.chosen + "/z.json"; }},
      {"a subfolder in the source",
       [](Places& p) { p.dir.mkdir("cache-base/orbisk-cache/sub"); },
       [](Places&) { return std::string(kNotOnlyRegularFiles); }},
      {"a target that is a link",
       [](Places& p) { ASSERT_EQ(::symlink(p.dir.mkdir("real").c_str(), p.chosen.c_str()), 0); },
       [](Places&) { return std::string(kTargetNotPlainFolder); }},
      {"a target that is a file",
       [](Places& p) { p.dir.write("drive/orbisk-cache", "x"); },
       [](Places&) { return std::string(kTargetNotPlainFolder); }},
      {"a copy that fails",
       [](Places&) {},
       [](Places&) { return std::string(kCannotCopy) + os_error_text(EIO); }},
      {"a settings file that cannot be saved",
       [](Places&) {},
       [](Places&) { return std::string(kCannotSaveSettings) + os_error_text(EROFS); }},
  };
  for (const auto& c : cases) {
    Places p;
    // Written before arrange runs, so every case has a real source file whose survival can be
    // checked at the end.
    p.file(p.default_cache, "a.jpg", "0123456789");
    c.arrange(p);
    p.write_settings(settings_text(nullptr, p.chosen.c_str()));
    const std::string settings_before = p.settings_now();
    // Held in an optional so that the hook can be installed for two cases only and removed
    // straight after the start.
    std::optional<fs::ScopedFault> fault;
    if (std::string(c.name) == "a copy that fails")
      fault.emplace([](fs::Op op, std::string_view) { return op == fs::Op::copy ? EIO : 0; });
    if (std::string(c.name) == "a settings file that cannot be saved")
      fault.emplace([](fs::Op op, std::string_view path) {
        // Matches the rename of the temporary settings file by its name and leaves other renames
        // alone. By then the copy has been made, so this case shows that the old files are deleted
        // only after the settings have been saved.
        return op == fs::Op::rename && path.find("/.cache-location.json.") != std::string_view::npos ? EROFS : 0;
      });

    auto startup = start_cache_location(p.settings, p.default_cache);
    fault.reset();
    ASSERT_TRUE(startup.ok()) << c.name;
    ASSERT_TRUE(startup->message.has_value()) << c.name;
    EXPECT_EQ(*startup->message, std::string(kMoveFailed) + "\n" + c.cause(p)) << c.name;
    EXPECT_EQ(startup->record.current_directory, p.default_cache) << c.name;
    // Pending is kept in the record and, as the next check shows, in the file, so another start
    // finds the same move to try again.
    EXPECT_EQ(startup->record.pending_directory, p.chosen) << c.name;
    EXPECT_EQ(p.settings_now(), settings_before) << c.name;
    EXPECT_EQ(read_all(p.default_cache + "/a.jpg"), "0123456789") << c.name;
    EXPECT_FALSE(exists(p.chosen + "/" + kCopyMarkerName)) << c.name;
  }
}

// Neither folder may contain the other: copying into a subfolder of the source, or into its
// parent, would mix the old files with the new ones.
TEST(CacheMove, OverlappingFoldersAreRefused) {
  for (bool inside : {true, false}) {
    Places p;
    std::string source = p.dir.mkdir("outer/orbisk-cache");
    p.file(source, "a.jpg", "x");
    // Inside, the target is outer/orbisk-cache/nested/orbisk-cache, whose parent does not exist,
    // so the check must work on paths that are not there yet. Otherwise the target is outer, which
    // holds the source.
    std::string target = inside ? source + "/nested/orbisk-cache" : p.dir.at("outer");
    p.write_settings(settings_text(source.c_str(), target.c_str()));
    auto startup = start_cache_location(p.settings, p.default_cache);
    ASSERT_TRUE(startup.ok());
    EXPECT_EQ(startup->message, std::string(kMoveFailed) + "\n" + kOverlappingFolders);
    EXPECT_EQ(startup->record.current_directory, source);
  }
}

TEST(CacheMove, AMissingChosenSourceIsADisconnectedDriveButAMissingDefaultIsEmpty) {
  Places p;
  // This folder is never created. As it was chosen explicitly, its absence is reported with its
  // path and the move stays pending, because treating it as empty would abandon the files it may
  // hold.
  std::string gone = p.dir.at("unplugged/orbisk-cache");
  p.write_settings(settings_text(gone.c_str(), p.chosen.c_str()));
  auto startup = start_cache_location(p.settings, p.default_cache);
  ASSERT_TRUE(startup.ok());
  EXPECT_EQ(startup->message, std::string(kMoveFailed) + "\n" + kSourceMissing + gone);
  EXPECT_EQ(startup->record.current_directory, gone);
  EXPECT_EQ(startup->record.pending_directory, p.chosen);

  // The default folder is missing here as well, but that only means nothing has been cached yet.
  // The move succeeds with no files and still creates the target.
  Places q;
  q.write_settings(settings_text(nullptr, q.chosen.c_str()));
  auto fresh = start_cache_location(q.settings, q.default_cache);
  ASSERT_TRUE(fresh.ok());
  EXPECT_FALSE(fresh->message.has_value());
  EXPECT_EQ(fresh->record.current_directory, q.chosen);
  EXPECT_TRUE(exists(q.chosen));
}

TEST(CacheMove, APendingMoveToTheCurrentPlaceOnlyRewritesTheFile) {
  Places p;
  std::string a = p.file(p.chosen, "a.jpg", "x");
  // The pending path is the current one spelled with an extra "/./". Comparing raw text would
  // start a move of the folder onto itself, and its last step, deleting the old files, would then
  // hit the cache in use.
  p.write_settings(settings_text(p.chosen.c_str(), (p.dir.path() + "/drive/./orbisk-cache").c_str()));
  auto startup = start_cache_location(p.settings, p.default_cache);
  ASSERT_TRUE(startup.ok());
  EXPECT_FALSE(startup->message.has_value());
  EXPECT_EQ(p.settings_now(), settings_text(p.chosen.c_str(), nullptr));
  EXPECT_TRUE(exists(a));
}

// Once the settings are saved the move counts as done, so a failed deletion yields a warning
// without the move-failed prefix and pending is cleared.
TEST(CacheMove, OldFilesThatCannotBeDeletedOnlyWarn) {
  Places p;
  std::string locked = p.file(p.default_cache, "locked.jpg", "L");
  std::string free = p.file(p.default_cache, "free.jpg", "F");
  p.write_settings(settings_text(nullptr, p.chosen.c_str()));
  // Only the one path is refused. The other old file must still go, which shows that deletion
  // carries on after a failure.
  fs::ScopedFault fault([&](fs::Op op, std::string_view path) {
    return op == fs::Op::remove_file && path == locked ? EBUSY : 0;
  });
  auto startup = start_cache_location(p.settings, p.default_cache);
  ASSERT_TRUE(startup.ok());
  EXPECT_EQ(startup->message, std::string(kOldFilesLeft) + os_error_text(EBUSY));
  EXPECT_EQ(startup->record.current_directory, p.chosen);
  EXPECT_FALSE(startup->record.pending_directory.has_value());
  EXPECT_TRUE(exists(locked));
  EXPECT_FALSE(exists(free));
  EXPECT_EQ(read_all(p.chosen + "/locked.jpg"), "L");
}

TEST(CacheSettingsWrite, WritesTheRecordAndNullForTheDefault) {
  Places p;
  // The directory argument is the default folder written with a double slash, a "." and a trailing
  // slash. It must still be recognised as the default and stored as null, not as a path.
  ASSERT_TRUE(write_cache_settings(p.record(p.default_cache), p.dir.path() + "/cache-base//./orbisk-cache/",
                                   p.chosen).ok());
  EXPECT_EQ(p.settings_now(), "{\n  \"directory\": null,\n  \"pending\": \"" + p.chosen + "\"\n}");
  // A bare file name has no folder part, so the settings path itself is rejected.
  CacheLocationRecord orphan{"cache-location.json", p.default_cache, p.default_cache, {}};
  EXPECT_EQ(write_cache_settings(orphan, p.chosen, std::nullopt).error(), kBadSettingsPath);
  // The byte 0xff never occurs in valid UTF-8, and JSON text has to be UTF-8, so such a path is
  // refused instead of being stored altered. Only the start of the message is compared.
  EXPECT_EQ(write_cache_settings(p.record(p.default_cache), "/bad\xff/orbisk-cache", std::nullopt)
                .error()
                .rfind(kPathNotUtf8, 0),
            0u);
}

// Adds a location state that starts at the default folder. Places is a base class so that its
// paths exist before state is built from them. The constructor resets the shared update
// coordinator, or a preparation left by an earlier test could refuse every change.
struct LocationFixture : Places {
  CacheLocationState state{record(default_cache)};
  LocationFixture() { reset_update_coordinator_for_tests(); }
  Result<Json> choose(const std::optional<std::string>& directory) { return set_cache_location(&state, directory); }
  CacheLocationRecord now() { return *state.snapshot(); }
};

TEST(SetCacheLocation, RecordsAPendingMoveAfterProvingIt) {
  LocationFixture f;
  f.file(f.default_cache, "a.jpg", "x");
  // The caller names the parent folder and the cache folder name is appended: choosing drive
  // records drive/orbisk-cache as pending.
  auto reply = f.choose(f.dir.path() + "/drive");
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(*reply, cache_location_json(f.record(f.default_cache, f.chosen)));
  EXPECT_EQ(f.now().pending_directory, f.chosen);
  EXPECT_EQ(f.settings_now(), settings_text(nullptr, f.chosen.c_str()));
  // The target folder is already created when the choice is made, which is how a place that cannot
  // be used is noticed before the next start.
  EXPECT_TRUE(exists(f.chosen));
  EXPECT_EQ(::access((f.chosen + "/a.jpg").c_str(), F_OK), -1);  // nothing moves yet
  EXPECT_EQ(*get_cache_location(&f.state), *reply);
  // Compares the serialised text, so a renamed or reordered key is noticed as well as a wrong
  // value.
  EXPECT_EQ(reply->dump(), R"({"currentDirectory":")" + f.default_cache + R"(","defaultDirectory":")" +
                               f.default_cache + R"(","pendingDirectory":")" + f.chosen + R"("})");
}

TEST(SetCacheLocation, ThePlaceInUseOrTheDefaultCancelsAPendingMove) {
  LocationFixture f;
  ASSERT_TRUE(f.choose(f.dir.path() + "/drive").ok());
  // No directory means the default. It is already in use here, so the earlier choice of drive is
  // dropped and both settings become null.
  ASSERT_TRUE(f.choose(std::nullopt).ok());
  EXPECT_FALSE(f.now().pending_directory.has_value());
  EXPECT_EQ(f.settings_now(), settings_text(nullptr, nullptr));

  LocationFixture g;
  // Changes the current folder directly, without a move. The lock guard is a temporary that is
  // released at the end of this statement; keeping it in a variable would leave the record locked
  // while choose needs it.
  g.state.record().lock().value()->current_directory = g.chosen;
  ::mkdir(g.chosen.c_str(), 0755);
  ASSERT_TRUE(g.choose(g.dir.path() + "/other").ok());
  // The folder that already holds the current cache directory, through a link.
  std::string link = g.dir.at("link-to-drive");
  ASSERT_EQ(::symlink((g.dir.path() + "/drive").c_str(), link.c_str()), 0);
  // link-to-drive/orbisk-cache resolves to drive/orbisk-cache, the folder in use, so this cancels
  // the pending move to other. The saved directory keeps its original spelling, not the one
  // through the link.
  auto reply = g.choose(link);
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_TRUE((*reply)["pendingDirectory"].is_null());
  EXPECT_EQ(g.settings_now(), settings_text(g.chosen.c_str(), nullptr));
}

TEST(SetCacheLocation, RefusesPlacesThatCannotHoldTheCache) {
  LocationFixture f;
  f.file(f.default_cache, "a.jpg", "0123456789");
  std::string file = f.dir.write("plain-file", "x");
  struct Case {
    std::string directory;
    std::string error;
  };
  // The empty string is a given but invalid path, unlike nullopt, which selects the default. The
  // explicit length 6 keeps the zero byte inside "/tmp\0x"; cut at that byte it would read as
  // /tmp. Choosing the cache folder itself would nest a new one inside it and overlaps, while
  // choosing its parent leads back to the folder in use and is accepted.
  const std::vector<Case> cases = {
      {"relative/folder", kNeedExistingAbsoluteFolder},
      {"C:", kNeedExistingAbsoluteFolder},
      {"", kNeedExistingAbsoluteFolder},
      {f.dir.at("missing"), kNeedExistingAbsoluteFolder},
      {file, kNeedExistingAbsoluteFolder},
      {std::string("/tmp\0x", 6), kNeedExistingAbsoluteFolder},
      {f.default_cache, kOverlappingFolders},
      {f.dir.at("cache-base"), "ok"},  // the parent of the folder in use
  };
  for (const auto& c : cases) {
    auto reply = f.choose(c.directory);
    EXPECT_EQ(reply.ok() ? "ok" : reply.error(), c.error) << c.directory;
  }
  f.dir.mkdir("cache-base/orbisk-cache/sub");
  // The source is checked before the target is created, so this refusal leaves no empty folder in
  // drive, as the last check confirms.
  EXPECT_EQ(f.choose(f.dir.path() + "/drive").error(), kNotOnlyRegularFiles);
  EXPECT_FALSE(f.now().pending_directory.has_value());
  EXPECT_FALSE(exists(f.chosen));
}

TEST(SetCacheLocation, ATargetWithIdenticalCopiesIsAcceptedAndADifferentOneNamed) {
  LocationFixture f;
  f.file(f.default_cache, "a.jpg", "same");
  f.file(f.chosen, "a.jpg", "same");
  EXPECT_TRUE(f.choose(f.dir.path() + "/drive").ok());
  // "diff" and "same" are both four bytes long, so only a content comparison finds the difference.
  // The refusal must also leave the earlier accepted choice pending.
  f.file(f.other, "a.jpg", "diff");
  EXPECT_EQ(f.choose(f.dir.path() + "/other").error(), std::string(kTargetDiffers) + f.other + "/a.jpg");
  EXPECT_EQ(f.now().pending_directory, f.chosen);
}

TEST(SetCacheLocation, WriteProbeAndSettingsFailuresLeaveEverythingUnchanged) {
  struct Case {
    fs::Op op;
    const char* path_part;
    int error;
    std::string message;
  };
  // Each case fails one step of a change: writing the probe file, removing it, creating the
  // target, and renaming or writing the settings file. The last one reports the bare system error
  // without a prefix.
  const Case cases[] = {
      {fs::Op::write, ".quorvel-write-check-", EACCES, std::string(kCannotWriteTarget) + os_error_text(EACCES)},
      {fs::Op::remove_file, ".quorvel-write-check-", EBUSY, std::string(kWriteCheckFailed) + os_error_text(EBUSY)},
      {fs::Op::create_dir, "orbisk-cache", EACCES, std::string(kCannotCreateTarget) + os_error_text(EACCES)},
      {fs::Op::rename, "/.cache-location.json.", ENOSPC, std::string(kCannotSaveSettings) + os_error_text(ENOSPC)},
      {fs::Op::write, "cache-location.json", EIO, os_error_text(EIO)},
  };
  for (const auto& c : cases) {
    LocationFixture f;
    // A first successful choice puts a settings file on disk, so there is real content to compare
    // after the failure.
    ASSERT_TRUE(f.choose(std::nullopt).ok());
    const std::string before = f.settings_now();
    {
      // Both the operation and a part of the path must match, so the other steps of the change run
      // normally. The inner block ends the fault before the results are inspected.
      fs::ScopedFault fault([&](fs::Op op, std::string_view path) {
        return op == c.op && path.find(c.path_part) != std::string_view::npos ? c.error : 0;
      });
      EXPECT_EQ(f.choose(f.dir.path() + "/drive").error(), c.message);
    }
    EXPECT_EQ(f.settings_now(), before) << c.message;
    EXPECT_EQ(temporaries_in(f.dir.at("config")), 0);
    EXPECT_FALSE(f.now().pending_directory.has_value());
  }
}

TEST(SetCacheLocation, IsRefusedDuringAnUpdatePreparationAndWithoutState) {
  LocationFixture f;
  platform::HeadlessHost host;
  host.open_window("main");
  ASSERT_TRUE(update_coordinator()->try_begin_preparation("main", host).ok());
  // The refusal comes before anything is touched: neither the settings file nor the target folder
  // may appear.
  EXPECT_EQ(f.choose(f.dir.path() + "/drive").error(), kUpdatePreparing);
  EXPECT_FALSE(exists(f.settings));
  EXPECT_FALSE(exists(f.chosen));
  update_coordinator()->clear_preparation();
  EXPECT_EQ(set_cache_location(nullptr, std::nullopt).error(), kLocationNotInitialised);
  EXPECT_EQ(get_cache_location(nullptr).error(), kLocationNotInitialised);
  // Refused calls must not remain counted as active writes in the coordinator.
  EXPECT_EQ(update_coordinator()->snapshot()->active_writes, 0u);
}

// The state has two locks: one is held for the whole change, the other guards the record only
// briefly. Holding the record through slow disk work would block readers.
TEST(SetCacheLocation, ReadingTheLocationNeverWaitsBehindAChange) {
  LocationFixture f;
  f.file(f.default_cache, "a.jpg", "x");
  // Set inside the hook and checked at the end. Without it the test would pass even if the write
  // probe never ran and nothing was examined.
  bool checked = false;
  // In the middle of the change (its write probe), the record is free and the
  // location can be read.
  fs::ScopedFault fault([&](fs::Op op, std::string_view path) {
    if (op == fs::Op::write && path.find(".quorvel-write-check-") != std::string_view::npos) {
      // The hook runs in the middle of the change on the same thread, so it uses try_lock; waiting
      // for a lock held further up the call stack would never end. This guard is a temporary and
      // is gone before the location is read.
      EXPECT_TRUE(f.state.record().try_lock().ok());
      auto during = get_cache_location(&f.state);
      EXPECT_TRUE(during.ok());
      // Readers see the old location until the change is complete, so pending is still null here.
      EXPECT_TRUE(during.ok() && (*during)["pendingDirectory"].is_null());
      bool busy = false;
      // The busy flag separates a lock that is held from one that fails for another reason, such
      // as being poisoned.
      EXPECT_FALSE(f.state.change().try_lock(&busy).ok());
      EXPECT_TRUE(busy);
      checked = true;
    }
    // Zero means no fault: the hook only observes, and the change goes on to succeed.
    return 0;
  });
  ASSERT_TRUE(f.choose(f.dir.path() + "/drive").ok());
  EXPECT_TRUE(checked);
}

// A poisoned record lock is reported as an error by reading and by changing alike, instead of its
// contents being used.
TEST(SetCacheLocation, APoisonedStateFailsTheCommands) {
  LocationFixture f;
  f.state.record().poison_for_tests();
  EXPECT_EQ(get_cache_location(&f.state).error(), kPoisonedLock);
  EXPECT_EQ(f.choose(std::nullopt).error(), kPoisonedLock);
}

TEST(CacheLocationState, IsSetOnce) {
  // Without an argument, get_cache_location uses the process-wide state. It is reset here and
  // again at the end so that the result does not depend on which tests ran before, and none is
  // left for later ones.
  reset_cache_location_state_for_tests();
  EXPECT_EQ(get_cache_location().error(), kLocationNotInitialised);
  CacheLocationRecord record{"/c/cache-location.json", "/d/orbisk-cache", "/d/orbisk-cache", {}};
  ASSERT_TRUE(set_cache_location_state(record).ok());
  // A second set is refused even though the record is identical.
  EXPECT_EQ(set_cache_location_state(record).error(), kLocationAlreadySet);
  EXPECT_EQ(*get_cache_location(), cache_location_json(record));
  reset_cache_location_state_for_tests();
}

TEST(CachePaths, EqualityResolvesLinksAndComparesComponents) {
  TempDir dir;
  std::string real = dir.mkdir("real");
  std::string link = dir.at("link");
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
  EXPECT_TRUE(paths_equal(link, real + "/"));
  // Paths that do not exist cannot be resolved on disk, so they are compared component by
  // component: "missing//x/." and "missing/x" both reduce to the same parts. Letter case still
  // counts, as the next line shows.
  EXPECT_TRUE(paths_equal(dir.at("missing//x/."), dir.at("missing/x")));
  EXPECT_FALSE(paths_equal(dir.at("missing/X"), dir.at("missing/x")));
  EXPECT_EQ(canonicalize_or_keep(dir.at("missing")), dir.at("missing"));
  // The overlap appears only once the link is resolved: link leads to real, which contains
  // real/orbisk-cache. Compared as plain text, neither path would contain the other.
  EXPECT_EQ(check_cache_target(real + "/orbisk-cache", link).error(), kOverlappingFolders);
  // Neither folder holds the other here, and it does not matter to this check that elsewhere does
  // not exist.
  EXPECT_TRUE(check_cache_target(real, dir.at("elsewhere/orbisk-cache")).ok());
}

}  // namespace
}  // namespace quorvel::shell
