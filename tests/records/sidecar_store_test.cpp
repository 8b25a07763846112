/*
 * Exercises the storage of sidecar records, first through the file functions and then through the
 * commands built on them. A save checks that the image exists, normalises a copy of the record and
 * renames a temporary over the JSON file in the quorvel folder beside the image, so that a reader
 * meets the old text or the new. A load also finds a record in the orbisk folder until a save
 * replaces it. Each test has a temporary folder of its own, but the permit test also sets flags on
 * the shared update coordinator and resets it at the end.
 */
#include "records/sidecar_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <iostream>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "core/file_ops.h"
#include "photo_fixtures.h"
#include "shell/update_coordination.h"
#include "support/command_harness.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace quorvel::records {
namespace {

using Commands = testing::AllCommands;

// Sorted because directory_iterator promises no order. It throws when the folder is missing, so
// call this after a save has created the folder.
std::vector<std::string> entries_of(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

Sidecar rated(std::uint8_t rating, std::optional<std::string> label = std::nullopt) {
  Sidecar s;
  s.rating = rating;
  s.label = std::move(label);
  return s;
}

TEST(SidecarFiles, PathsAndTheStoredForm) {
  // The image's whole name is kept, extension included, so a raw file and a JPEG with the same
  // stem have separate records. A bare name is taken as lying in the current folder, and a path
  // without a file name has no record path.
  EXPECT_EQ(sidecar_path("/photos/DSC_0001.NEF"), "/photos/quorvel/DSC_0001.NEF.json");
  EXPECT_EQ(sidecar_path("DSC_0001.NEF"), "./quorvel/DSC_0001.NEF.json");
  EXPECT_EQ(sidecar_path("/"), std::nullopt);

  testing::TempDir dir;
  const std::string image = dir.write("IMG.png", "x");
  // A rating of 7 is out of range, so the 5 in the stored text shows that the save normalises what
  // it writes.
  Sidecar record = rated(7, "green");
  record.develop.exposure = 0.1f;
  ASSERT_TRUE(save_sidecar_file(image, record).ok());
  EXPECT_EQ(record.rating, 7);  // the caller's record is not changed
  const std::string text = testing::read_all(dir.at("quorvel/IMG.png.json"));
  EXPECT_EQ(text.substr(0, 16), "{\n  \"rating\": 5,");
  EXPECT_NE(text.find("\"exposure\": 0.1,"), std::string::npos);
  EXPECT_NE(text.find("\n  \"version\": 2\n}"), std::string::npos);
  EXPECT_NE(text.back(), '\n');
  auto loaded = load_sidecar_file(image);
  ASSERT_TRUE(loaded.ok() && loaded->has_value());
  EXPECT_EQ(**loaded, normalize_sidecar(record));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.at("quorvel")), {}), 1);  // no temporary left
}

TEST(SidecarFiles, LegacyFolderIsReadThenMigratedByTheFirstWrite) {
  testing::TempDir dir;
  const std::string image = dir.write("DSC_0001.NEF", "raw");
  // The quorvel folder has no record here, so the load falls back to this one.
  dir.write("orbisk/DSC_0001.NEF.json", R"({"rating":3,"label":"red"})");
  auto legacy = load_sidecar_file(image);
  ASSERT_TRUE(legacy.ok() && legacy->has_value());
  EXPECT_EQ((*legacy)->rating, 3);

  ASSERT_TRUE(save_sidecar_file(image, rated(4)).ok());
  // With the whole orbisk folder gone, the rating of 4 read next can only come from the new place.
  EXPECT_FALSE(testing::exists(dir.at("orbisk")));
  EXPECT_EQ((*load_sidecar_file(image))->rating, 4);

  ASSERT_TRUE(remove_sidecar_files(image).ok());
  EXPECT_FALSE(testing::exists(dir.at("quorvel/DSC_0001.NEF.json")));
  // An absent record is a success with an empty optional, not an error. A copy left behind in
  // orbisk would turn up again here after the delete.
  auto none = load_sidecar_file(image);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  EXPECT_TRUE(remove_sidecar_files(image).ok());  // nothing to delete is fine
}

TEST(SidecarFiles, MissingImageAndFailedWrites) {
  testing::TempDir dir;
  const auto missing = save_sidecar_file(dir.at("gone.jpg"), rated(1));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "image not found: " + dir.at("gone.jpg"));
  // Existing is not enough: a folder with an image's name gets the same error as a missing image.
  dir.mkdir("folder.jpg");
  EXPECT_EQ(save_sidecar_file(dir.at("folder.jpg"), rated(1)).error(), "image not found: " + dir.at("folder.jpg"));

  const std::string image = dir.write("a.jpg", "x");
  ASSERT_TRUE(save_sidecar_file(image, rated(2)).ok());
  const std::string before = testing::read_all(dir.at("quorvel/a.jpg.json"));
  {
    // Refuses only the rename whose source is the record's temporary, recognised by its .tmp
    // ending; returning 0 lets other operations go on. The block limits the fault to this one
    // save.
    fs::ScopedFault fault([](fs::Op op, std::string_view path) {
      return op == fs::Op::rename && path.find("a.jpg.json") != std::string_view::npos && path.ends_with(".tmp") ? EIO
                                                                                                            : 0;
    });
    auto failed = save_sidecar_file(image, rated(3));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "Input/output error (os error 5)");
  }
  // The earlier record must survive byte for byte, and the failed save must clear its temporary
  // away.
  EXPECT_EQ(testing::read_all(dir.at("quorvel/a.jpg.json")), before);
  EXPECT_EQ(entries_of(dir.at("quorvel")), std::vector<std::string>{"a.jpg.json"});
}

// The desktop program and orbisk-call may save the same image's record at the
// same time. Each writer has a temporary of its own, so neither truncates or
// moves the other's, and a reader sees one whole record or the other.
TEST(SidecarFiles, TwoProcessesSavingOneRecordNeverShowAPartialFile) {
  testing::TempDir dir;
  const std::string image = dir.write("a.png", "x");
  const std::string record_file = dir.at("quorvel/a.png.json");
  // The XDG folders point into the temporary folder, so the child processes keep their settings,
  // data and cache out of the user's own.
  const testing::ChildOptions options{{"XDG_CONFIG_HOME=" + dir.at("config"), "XDG_DATA_HOME=" + dir.at("data"),
                                       "XDG_CACHE_HOME=" + dir.at("cache"), "XDG_RUNTIME_DIR=" + dir.at("run")}};
  // Two writers with records of different lengths, so that a torn file shows.
  Sidecar first = rated(1, "red");
  Sidecar second = rated(5, "purple");
  second.selection_status = std::string(300, 'x');
  pid_t writers[2];
  for (int w = 0; w < 2; ++w) {
    const Json data = *parse_json(write_sidecar_json(w == 0 ? first : second));
    const std::string args = to_json_text(Json{{"imagePath", image}, {"data", data}});
    std::vector<std::string> argv{ORBISK_CALL};
    // One process makes all 1000 saves, from a command and its arguments repeated in argv, so the
    // two writers overlap without a process start for each save.
    for (int i = 0; i < 1000; ++i) argv.insert(argv.end(), {"save_sidecar", args});
    writers[w] = testing::start_child(argv, options).pid;
    ASSERT_GT(writers[w], 0);
  }
  // The only two texts a reader may see. Anything else, even an empty file, counts as torn.
  const std::set<std::string> whole = {write_sidecar_pretty_json(normalize_sidecar(first)),
                                       write_sidecar_pretty_json(normalize_sidecar(second))};
  std::atomic<bool> done{false};
  int statuses[2] = {-1, -1};
  // Waiting happens on a second thread so that this one can keep reading. done is atomic because
  // both threads use it, while statuses is read only after the join.
  std::thread waiter([&] {
    for (int w = 0; w < 2; ++w) statuses[w] = testing::wait_child(writers[w]);
    done = true;
  });
  int reads = 0, torn = 0;
  while (!done) {
    auto text = fs::read_file(record_file);
    if (!text) continue;  // before the first save
    ++reads;
    if (!whole.contains(*text)) ++torn;
  }
  waiter.join();
  EXPECT_EQ(statuses[0], 0);
  EXPECT_EQ(statuses[1], 0);
  // Without a single successful read, torn would be 0 and prove nothing.
  EXPECT_GT(reads, 0);
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  std::cout << reads << " reads while 2 processes saved 1000 times each\n";
  EXPECT_EQ(entries_of(dir.at("quorvel")), std::vector<std::string>{"a.png.json"});
}

TEST(SidecarCommands, LoadAndBatchLoad) {
  Commands c;
  testing::TempDir dir;
  std::vector<std::string> paths;
  // Even numbers get a record and odd ones do not. i % 6 stays within 0 to 5, so normalisation
  // leaves the ratings alone and img4 keeps its 4.
  for (int i = 0; i < 64; ++i) {
    paths.push_back(dir.write("img" + std::to_string(i) + ".png", "x"));
    if (i % 2 == 0) {
      ASSERT_TRUE(save_sidecar_file(paths.back(), rated(static_cast<std::uint8_t>(i % 6))).ok());
    }
  }
  // Replaces the good record of img10 with damaged text. In the batch it gives null, just like an
  // image without a record, so one bad file does not cost the other 63 their answers. The single
  // load further down reports the parse error instead.
  dir.write("quorvel/img10.png.json", "{not json");
  auto batch = c.call("load_sidecars", {{"paths", paths}});
  ASSERT_TRUE(batch.ok()) << batch.error();
  EXPECT_EQ(batch->size(), 64u);
  EXPECT_TRUE((*batch)[paths[10]].is_null());
  EXPECT_TRUE((*batch)[paths[1]].is_null());
  EXPECT_EQ((*batch)[paths[4]]["rating"], 4);

  auto one = c.call("load_sidecar", {{"imagePath", paths[4]}});
  ASSERT_TRUE(one.ok());
  // Compared as text, so the member order of the reply counts as well as its values.
  EXPECT_EQ(to_json_text(*one), write_sidecar_json(normalize_sidecar(rated(4))));
  auto none = c.call("load_sidecar", {{"imagePath", paths[1]}});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->is_null());
  auto damaged = c.call("load_sidecar", {{"imagePath", paths[10]}});
  ASSERT_FALSE(damaged.ok());
  EXPECT_NE(damaged.error().find("parse error"), std::string::npos) << damaged.error();
}

TEST(SidecarCommands, FloatsReachThePageAsTheirShortestText) {
  Commands c;
  testing::TempDir dir;
  const std::string image = dir.write("a.png", "x");
  // 0.1 has no exact float form. If the stored float were widened to a double before printing, the
  // reply would say 0.10000000149011612.
  ASSERT_TRUE(c.call("save_sidecar", {{"imagePath", image}, {"data", {{"develop", {{"exposure", 0.1}}}}}}).ok());
  auto reply = c.call("load_sidecar", {{"imagePath", image}});
  ASSERT_TRUE(reply.ok());
  EXPECT_NE(to_json_text(*reply).find(R"("exposure":0.1,)"), std::string::npos) << to_json_text(*reply);
}

TEST(SidecarCommands, ADamagedStoredRecordIsNeverOverwritten) {
  Commands c;
  testing::TempDir dir;
  const std::string image = dir.write("a.jpg", fixtures::make_jpeg(16, 16));
  const std::string stored = dir.write("quorvel/a.jpg.json", R"({"rating":2,)");
  // The save command stops at a stored record that it cannot parse, so text that might still be
  // repaired by hand is not lost to a new rating.
  auto saved = c.call("save_sidecar", {{"imagePath", image}, {"data", {{"rating", 3}}}});
  ASSERT_FALSE(saved.ok());
  EXPECT_NE(saved.error().find("parse error"), std::string::npos);
  EXPECT_EQ(testing::read_all(stored), R"({"rating":2,)");
  // Saving can also put the rating into a JPEG itself, so the image has to be unchanged too after
  // the refusal.
  EXPECT_EQ(testing::read_all(image), fixtures::make_jpeg(16, 16));

  // Deleting works although the record cannot be parsed, and this clears the way for the next
  // save.
  ASSERT_TRUE(c.call("delete_sidecar", {{"imagePath", image}}).ok());
  EXPECT_FALSE(testing::exists(stored));
  EXPECT_TRUE(c.call("save_sidecar", {{"imagePath", image}, {"data", {{"rating", 3}}}}).ok());
}

TEST(SidecarCommands, ArgumentsAndPermits) {
  Commands c;
  testing::TempDir dir;
  const std::string image = dir.write("a.png", "x");
  auto bad = c.call("save_sidecar", {{"imagePath", image}, {"data", {{"rating", 2.5}}}});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(),
            "invalid argument `data` for command save_sidecar: invalid type: floating point `2.5`, expected u8");
  // The argument is refused before any file work begins, so not even the record folder has been
  // made.
  EXPECT_FALSE(testing::exists(dir.at("quorvel")));

  {
    // The lock is held only within this block, so it is given back before the command below needs
    // the state.
    auto state = shell::update_coordinator()->state().lock();
    ASSERT_TRUE(state.ok());
    (*state)->preparing = true;
  }
  // The preparing flag by itself still lets a save through; it is the sealed flag set next that
  // refuses one.
  EXPECT_TRUE(c.call("save_sidecar", {{"imagePath", image}, {"data", {{"rating", 2}}}}).ok());
  {
    auto state = shell::update_coordinator()->state().lock();
    (*state)->sealed = true;
  }
  for (const char* command : {"save_sidecar", "delete_sidecar"}) {
    auto refused = c.call(command, {{"imagePath", image}, {"data", Json::object()}});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "更新準備中のため操作できません");
  }
  // The rating saved before the seal is still there, so neither refused command touched the
  // record.
  EXPECT_EQ((*load_sidecar_file(image))->rating, 2);
  // The flags were set by hand on the shared coordinator, so they are put back for the tests that
  // follow.
  shell::reset_update_coordinator_for_tests();
}

}  // namespace
}  // namespace quorvel::records
