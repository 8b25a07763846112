/*
 * Checks the command registry and the table of commands behind it by registering handlers and
 * calling them by name. A handler works in two stages: it reads arguments and state from its
 * context, where it can already fail, and then returns a Work closure that makes the Json reply.
 * Tests with handlers of their own build a Fixture and borrow names from the real table, since add
 * throws on a name the table lacks. The tests of NUL bytes and deep nesting call the real commands
 * through testing::AllCommands on files in a temporary folder. Error texts are compared whole or
 * by prefix, so changing their wording breaks these tests.
 */
#include "app/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <stdexcept>
#include <thread>

#include "app/commands.h"
#include "platform/headless/headless_host.h"
#include "support/command_harness.h"
#include "support/temp_dir.h"

namespace quorvel::app {
namespace {

// The order of the members matters: the registry is given pointers to the other three, so it is
// declared last and destroyed first, while they are still alive.
struct Fixture {
  platform::HeadlessHost host;
  StateStore states;
  BlockingPool pool{8};
  Registry registry{Services{&host, &states, &pool}};
};

TEST(CommandTable, HasEveryCommandOnceUnderASnakeCaseName) {
  // At least one underscore is required: `browse_directory` matches as `browse` plus one
  // `_directory` group, while `browse` alone, a doubled underscore or a trailing one fails. A
  // digit cannot open the name but may open a later part.
  const std::regex snake_case("[a-z][a-z0-9]*(_[a-z0-9]+)+");
  std::set<std::string_view> names;
  for (const auto& info : command_table()) {
    // insert reports false in `second` when the name is already in the set, which is how a
    // duplicate row of the table is found.
    EXPECT_TRUE(names.insert(info.name).second) << info.name;
    EXPECT_TRUE(std::regex_match(info.name.begin(), info.name.end(), snake_case)) << info.name;
  }
}

TEST(CommandTable, EveryCommandOfTheTableHasAHandler) {
  Fixture f;
  register_all_commands(f.registry);
  // This is one direction of the comparison and the next test is the other: together they show
  // that the table and the registered names are the same set.
  for (const auto& info : command_table()) EXPECT_TRUE(f.registry.is_registered(info.name)) << info.name;
}

TEST(CommandTable, EveryRegisteredCommandIsInTheTable) {
  Fixture f;
  register_all_commands(f.registry);
  for (const auto& name : f.registry.registered_names()) EXPECT_NE(find_command_info(name), nullptr) << name;
  // A name outside the table is a programming error, so it is thrown at registration instead of
  // being returned as a failure. The handler body is there just to satisfy the signature.
  EXPECT_THROW(f.registry.add("no_such_command", [](CommandContext&) -> Result<Work> { return fail("x"); }),
               std::logic_error);
}

TEST(Registry, LookupIsExactAndCaseSensitive) {
  Fixture f;
  f.registry.add("browse_directory", [](CommandContext&) -> Result<Work> {
    return Work([]() -> Result<Json> { return Json("ok"); });
  });
  // The near misses differ from the registered name by case, a trailing space, one byte too few, a
  // bare prefix and one byte too many. The last two are other names that this registry does not
  // hold.
  for (const char* near_miss : {"Browse_directory", "browse_directory ", "browse_director", "browse", "browse_directoryy",
                                "get_cache", "a_name_of_twenty_nine_bytes__"}) {
    // The reply is null here, so an unknown name has to be reported through the false return value
    // alone.
    EXPECT_FALSE(f.registry.dispatch_command(Invocation{near_miss, Json::object(), "main", nullptr})) << near_miss;
  }
  auto outcome = call_command(f.registry, "browse_directory", Json::object());
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(*outcome, "ok");
  // The same refusal seen through call_command, which turns it into an error text that repeats the
  // name as it was asked for.
  auto missing = call_command(f.registry, "browse_director", Json::object());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "command browse_director not found");
}

TEST(Registry, ArgumentErrorsNameTheKeyAndTheCommandAndNothingRuns) {
  Fixture f;
  // Counts how often the Work closure runs; it must stay at zero through all the refused calls.
  int ran = 0;
  f.registry.add("set_cache_config", [&](CommandContext& c) -> Result<Work> {
    // QV_TRY leaves the handler with the error, so the arguments are checked in the order they are
    // read and no Work is created once one of them fails.
    auto size = QV_TRY(c.arg<std::uint64_t>("maxSizeMb"));
    auto age = QV_TRY(c.arg<std::uint64_t>("maxAgeDays"));
    // size and age are locals of the handler and are gone when the Work runs, so they are captured
    // by value. `ran` belongs to the test and outlives the call, so a reference is enough.
    return Work([&, size, age]() -> Result<Json> {
      ++ran;
      return Json(size + age);
    });
  });
  struct Case { const char* args; const char* error; };
  // Numbers are neither wrapped nor rounded: -1 and 1.5 are both refused for an unsigned argument,
  // each with its own description. The last case has a valid maxSizeMb, so the error moves on to
  // maxAgeDays, and it shows that null counts as a wrong type and not as a missing key.
  const Case cases[] = {
      {R"({"maxAgeDays":1})", "invalid argument `maxSizeMb` for command set_cache_config: missing required key"},
      {R"({"maxSizeMb":"1","maxAgeDays":1})",
       "invalid argument `maxSizeMb` for command set_cache_config: expected an unsigned integer, found a string"},
      {R"({"maxSizeMb":-1,"maxAgeDays":1})",
       "invalid argument `maxSizeMb` for command set_cache_config: expected an unsigned integer, found an integer"},
      {R"({"maxSizeMb":1.5,"maxAgeDays":1})",
       "invalid argument `maxSizeMb` for command set_cache_config: expected an unsigned integer, found a floating-point number"},
      {R"({"maxSizeMb":1,"maxAgeDays":null})",
       "invalid argument `maxAgeDays` for command set_cache_config: expected an unsigned integer, found null"},
  };
  for (const auto& c : cases) {
    auto outcome = call_command(f.registry, "set_cache_config", *parse_json(c.args));
    ASSERT_FALSE(outcome.ok()) << c.args;
    EXPECT_EQ(outcome.error(), c.error);
  }
  EXPECT_EQ(ran, 0);
  // The control case: with valid arguments the same handler runs and answers 1 + 2 = 3, so the
  // refusals above came from the arguments.
  auto ok = call_command(f.registry, "set_cache_config", *parse_json(R"({"maxSizeMb":1,"maxAgeDays":2})"));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, 3);
}

// The C library ends a path at its first NUL byte, so "a.jpg\0.png" would
// quietly become "a.jpg". Every path argument is refused by name before its
// command runs, whether it stands alone, in a list or inside an export item.
TEST(Registry, APathWithANulByteIsRefusedByNameAndNothingRuns) {
  testing::AllCommands c(2);
  c.host.open_window("main");
  testing::TempDir dir;
  // This file really exists, so a path cut at its NUL byte would reach it. The content is compared
  // at the end to show that it was left alone.
  const std::string jpeg = dir.write("a.jpg", "not read");
  // The length is given because a plain literal would end at its first byte, the NUL. The five
  // bytes are the NUL and `.png`.
  const std::string cut = jpeg + std::string("\0.png", 5);
  struct Case {
    const char* command;
    Json args;
    const char* key;
  };
  // The key is the top-level argument, even when the path sits deeper: a bad entry of a list is
  // reported as `paths`, and a bad path inside an export item as `items`. Export items appear both
  // as objects and as [path, data] arrays, so both forms must be checked.
  const Case cases[] = {
      {"save_sidecar", {{"imagePath", cut}, {"data", {{"rating", 3}}}}, "imagePath"},
      {"delete_sidecar", {{"imagePath", cut}}, "imagePath"},
      {"load_sidecars", {{"paths", Json::array({jpeg, cut})}}, "paths"},
      {"transfer_images",
       {{"paths", Json::array({jpeg})}, {"destination", dir.path() + std::string("\0x", 2)}, {"mode", "copy"}},
       "destination"},
      {"restore_backup", {{"folder", dir.path()}, {"backupPath", dir.path() + std::string("/quorvel.backup_1\0", 18)}},
       "backupPath"},
      {"export_xmp", {{"items", Json::array({Json{{"imagePath", cut}, {"data", nullptr}}})}, {"outputDir", dir.path()}},
       "items"},
      {"export_xmp", {{"items", Json::array({Json::array({cut, nullptr})})}, {"outputDir", dir.path()}}, "items"},
      {"export_nksc", {{"items", Json::array({Json{{"imagePath", cut}}})}}, "items"},
  };
  for (const auto& k : cases) {
    auto outcome = c.call(k.command, k.args);
    ASSERT_FALSE(outcome.ok()) << k.command;
    const std::string expected = "invalid argument `" + std::string(k.key) + "` for command " + k.command + ": ";
    // Just the prefix is compared, so the rest of the message may differ between commands as long
    // as it mentions NUL. One full message is pinned after the loop.
    EXPECT_EQ(outcome.error().substr(0, expected.size()), expected) << outcome.error();
    EXPECT_NE(outcome.error().find("NUL"), std::string::npos) << outcome.error();
  }
  EXPECT_EQ(c.call("save_sidecar", cases[0].args).error(),
            "invalid argument `imagePath` for command save_sidecar: a path cannot contain a NUL character");
  // Nothing was written: no data folder, no copy, no export beside the image.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"a.jpg"});
  EXPECT_EQ(testing::read_all(jpeg), "not read");
}

// A value nested this deep cannot be copied: each level of the copy is one
// more frame on the stack. Built by moving, which takes no recursion.
Json nested(std::size_t levels, bool as_objects) {
  // Built from the inside out around the number 1: two levels give [[1]] as arrays and
  // {"a":{"a":1}} as objects.
  Json value = 1;
  for (std::size_t i = 0; i < levels; ++i) {
    Json outer = as_objects ? Json::object() : Json::array();
    if (as_objects) outer["a"] = std::move(value);
    else outer.push_back(std::move(value));
    // The moved-from value is filled again at once, so each pass wraps everything built so far
    // without walking through it.
    value = std::move(outer);
  }
  return value;
}

// Every argument that is an array or an object, given a value nested 60,000
// levels deep, is refused by its name before the command runs, and the
// process goes on answering.
TEST(Registry, AnArgumentNestedTooDeeplyIsRefusedByName) {
  testing::AllCommands c(2);
  c.host.open_window("main");
  testing::TempDir dir;
  const std::string jpeg = dir.write("a.jpg", "not read");
  const std::string nef = dir.write("a.nef", "not read");
  const Json paths = Json::array({jpeg});
  const Json develop = {{"exposure", 0}};
  const Json nikon = {{"exposure", 0}, {"whiteBalance", 1}, {"pictureControl", 1}, {"noiseReduction", 1},
                      {"activeDLighting", 1}};
  struct Case {
    const char* command;
    Json args;  // valid, so that only the nested one can be refused
    const char* key;
  };
  const Case cases[] = {
      {"seal_preparation", {{"windows", Json::array({"main"})}}, "windows"},
      {"find_dropped_directory", {{"paths", paths}}, "paths"},
      {"trash_images", {{"paths", paths}}, "paths"},
      {"read_exif_index", {{"paths", paths}}, "paths"},
      {"load_sidecars", {{"paths", paths}}, "paths"},
      {"save_sidecar", {{"imagePath", jpeg}, {"data", {{"rating", 3}}}}, "data"},
      {"export_xmp", {{"items", Json::array({Json{{"imagePath", jpeg}, {"data", nullptr}}})}, {"outputDir", dir.path()}},
       "items"},
      {"decode_raw_for_display", {{"imagePath", nef}, {"transform", nullptr}}, "transform"},
      {"develop_generic_preview", {{"imagePath", nef}, {"develop", develop}, {"transform", nullptr}}, "develop"},
      {"develop_generic_preview", {{"imagePath", nef}, {"develop", develop}, {"transform", nullptr}}, "transform"},
      {"compute_histogram", {{"imagePath", jpeg}, {"sidecar", nullptr}}, "sidecar"},
      {"check_export_support", {{"imagePaths", paths}}, "imagePaths"},
  };
  const Json export_args = {{"imagePath", jpeg}, {"sidecar", Json::object()}, {"outputDir", dir.path()},
                            {"format", "jpeg"}, {"quality", 90}, {"resize", nullptr},
                            {"appendIfExists", true}, {"metadata", nullptr}};
  // A second table, because the export_image cases share export_args, which has to be built first.
  const Case more[] = {
      {"export_image", export_args, "sidecar"},
      {"export_image", export_args, "resize"},
      {"export_image", export_args, "metadata"},
      {"overwrite_image", {{"imagePath", jpeg}, {"sidecar", Json::object()}}, "sidecar"},
      {"get_focus_warnings", {{"paths", paths}, {"cachedOnly", true}}, "paths"},
      {"group_similar_images", {{"paths", paths}, {"options", Json::object()}, {"jobId", 1}}, "paths"},
      {"group_similar_images", {{"paths", paths}, {"options", Json::object()}, {"jobId", 1}}, "options"},
      {"save_similar_groups",
       {{"folder", dir.path()}, {"includeSubfolders", false}, {"fingerprint", "f"}, {"groups", Json::array()}},
       "groups"},
      {"develop_nikon_preview",
       {{"imagePath", nef}, {"settings", nikon}, {"transform", nullptr}, {"fullResolution", false}}, "settings"},
      {"develop_nikon_preview",
       {{"imagePath", nef}, {"settings", nikon}, {"transform", nullptr}, {"fullResolution", false}}, "transform"},
      {"export_nksc", {{"items", Json::array({Json{{"imagePath", nef}}})}}, "items"},
  };
  // Pointers join the two tables without copying the cases; both arrays outlive the vector.
  std::vector<const Case*> all;
  for (const auto& k : cases) all.push_back(&k);
  for (const auto& k : more) all.push_back(&k);
  // The 23 cases run once with nested arrays and once with nested objects, 46 calls in all. Some
  // of the values have the wrong outer type for their argument as well, and these too must be
  // refused under the argument's name.
  for (const bool as_objects : {false, true}) {
    for (const Case* k : all) {
      Json args = k->args;
      // Replaces one argument in a copy of the valid set, so the refusal can only be about this
      // key.
      args[k->key] = nested(60000, as_objects);
      // The arguments must be moved into the call, since a copy would recurse through 60,000
      // levels and could exhaust the stack.
      auto outcome = c.call(k->command, std::move(args));
      ASSERT_FALSE(outcome.ok()) << k->command << " " << k->key;
      const std::string expected = "invalid argument `" + std::string(k->key) + "` for command " + k->command + ": ";
      EXPECT_EQ(outcome.error().substr(0, expected.size()), expected) << outcome.error();
    }
  }
  EXPECT_EQ(c.call("save_sidecar", {{"imagePath", jpeg}, {"data", nested(60000, true)}}).error(),
            "invalid argument `data` for command save_sidecar: nested more than 32 levels deep");
  // Nothing ran: no data folder, no export beside the image.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename());
  // directory_iterator gives entries in no particular order, so the names are sorted before they
  // are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.jpg", "a.nef"}));
  // The deepest record the pages send passes, and the process still answers.
  auto item = Json{{"imagePath", nef}, {"data", {{"develop", {{"nikon", nikon}}}}}};
  // Counted from the argument itself, this value is five containers deep: the items array, the
  // item, data, develop and nikon. That is well inside the limit of 32.
  auto deepest = c.call("export_nksc", {{"items", Json::array({item})}});
  // The .nef file holds plain text, so the export itself may fail; what matters is that the
  // failure is not about an argument.
  EXPECT_TRUE(deepest.ok() || !deepest.error().starts_with("invalid argument")) << deepest.error();
  EXPECT_EQ(c.call("check_file_exists", {{"path", jpeg}}).value(), true);
}

TEST(Registry, AThrowingHandlerAnswersWithAFailureFromEitherThread) {
  Fixture f;
  // This handler succeeds and its Work throws later, while the next one throws before it has
  // returned any Work. Both must be caught and answered with the command's name and the text of
  // the exception.
  f.registry.add("clear_cache", [](CommandContext&) -> Result<Work> {
    return Work([]() -> Result<Json> { throw std::runtime_error("disk on fire"); });
  });
  f.registry.add("load_sidecars", [](CommandContext&) -> Result<Work> { throw std::out_of_range("bad"); });
  auto sync = call_command(f.registry, "clear_cache", Json::object());
  ASSERT_FALSE(sync.ok());
  EXPECT_EQ(sync.error(), "internal error in clear_cache: disk on fire");
  auto async = call_command(f.registry, "load_sidecars", Json::object());
  ASSERT_FALSE(async.ok());
  EXPECT_EQ(async.error(), "internal error in load_sidecars: bad");
}

TEST(Registry, SyncCommandsRunOnTheCallingThreadAsyncOnesOnThePool) {
  Fixture f;
  auto caller = std::this_thread::get_id();
  std::thread::id sync_thread, async_thread;
  // add is told nothing about threads, and the two handlers differ just in the variable they fill,
  // so where the work runs follows from the command's name.
  f.registry.add("get_cache_stats", [&](CommandContext&) -> Result<Work> {
    return Work([&]() -> Result<Json> { sync_thread = std::this_thread::get_id(); return Json(nullptr); });
  });
  f.registry.add("read_exif", [&](CommandContext&) -> Result<Work> {
    return Work([&]() -> Result<Json> { async_thread = std::this_thread::get_id(); return Json(nullptr); });
  });
  // call_command comes back with the outcome, after the work has run, so the closures can write to
  // locals of the test and these can be read without a lock.
  ASSERT_TRUE(call_command(f.registry, "get_cache_stats", Json::object()).ok());
  ASSERT_TRUE(call_command(f.registry, "read_exif", Json::object()).ok());
  EXPECT_EQ(sync_thread, caller);
  EXPECT_NE(async_thread, caller);
  // A caller that waits for the reply anyway may have the work run on its thread.
  ASSERT_TRUE(call_command(f.registry, "read_exif", Json::object(), "main", AsyncWork::on_calling_thread).ok());
  EXPECT_EQ(async_thread, caller);
}

TEST(Registry, MissingStateIsAFailureNamingTheState) {
  Fixture f;
  struct Unregistered {};
  f.registry.add("get_cache_config", [](CommandContext& c) -> Result<Work> {
    // The state is looked up by a type local to this test, so nothing else can have registered it.
    // The string is the name that the failure shows.
    auto state = QV_TRY(c.state<Unregistered>("CacheConfig"));
    return Work([state]() -> Result<Json> { return Json(nullptr); });
  });
  auto outcome = call_command(f.registry, "get_cache_config", Json::object());
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), "state CacheConfig is not registered for command get_cache_config");
}

}  // namespace
}  // namespace quorvel::app
