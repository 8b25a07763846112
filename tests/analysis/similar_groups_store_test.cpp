// Stored similar groups: tied to one listing's fingerprint and subfolder flag.

#include <gtest/gtest.h>

#include "analysis/grouping/similar_groups_store.h"
#include "support/temp_dir.h"

namespace quorvel::analysis {
namespace {

// Two groups of different length check that order and grouping survive, and the Japanese name
// checks that non-ASCII paths are written as UTF-8 and not as escapes.
const StoredGroups kGroups{{"/p/a.jpg", "/p/写真.jpg"}, {"/p/c.jpg", "/p/d.jpg", "/p/e.jpg"}};

TEST(StoredGroups, RoundTripBelongsToOneFingerprintAndFlag) {
  testing::TempDir dir;
  const std::string folder = dir.mkdir("photos");
  ASSERT_TRUE(save_similar_groups(folder, false, "fp-1", kGroups).ok());
  // The exact text is pinned, including field order and the absence of spaces, because files
  // already on disk have to stay readable.
  EXPECT_EQ(testing::read_all(dir.at("photos/quorvel/similar-groups.json")),
            R"({"fingerprint":"fp-1","groups":[["/p/a.jpg","/p/写真.jpg"],["/p/c.jpg","/p/d.jpg","/p/e.jpg"]]})");
  EXPECT_EQ(*load_similar_groups(folder, false, "fp-1"), kGroups);
  // A different fingerprint means the stored groups belong to another listing. That is an ordinary
  // empty answer and not an error, and the same holds for the other subfolder flag below.
  EXPECT_EQ(*load_similar_groups(folder, false, "fp-2"), StoredGroups{});
  EXPECT_EQ(*load_similar_groups(folder, true, "fp-1"), StoredGroups{});

  // The flag selects a separate file, so saving the recursive groups leaves the non-recursive ones
  // intact, as the reload below confirms.
  ASSERT_TRUE(save_similar_groups(folder, true, "fp-r", {{"/x", "/y"}}).ok());
  EXPECT_TRUE(testing::exists(dir.at("photos/quorvel/similar-groups-recursive.json")));
  EXPECT_EQ(*load_similar_groups(folder, false, "fp-1"), kGroups);

  // Clearing removes the file; clearing again, or where nothing is stored, succeeds.
  ASSERT_TRUE(save_similar_groups(folder, false, "fp-1", {}).ok());
  EXPECT_FALSE(testing::exists(dir.at("photos/quorvel/similar-groups.json")));
  EXPECT_EQ(*load_similar_groups(folder, false, "fp-1"), StoredGroups{});
  EXPECT_TRUE(save_similar_groups(folder, false, "fp-1", {}).ok());
  // Neither the saves nor the clears may leave a file under the temporary name.
  EXPECT_FALSE(testing::exists(dir.at("photos/quorvel/similar-groups.json.tmp")));
}

TEST(StoredGroups, LegacyFolderIsReadThenMigratedAndCleared) {
  testing::TempDir dir;
  const std::string folder = dir.mkdir("photos");
  // The older layout is a two-element array, fingerprint first and groups second, instead of an
  // object with named fields.
  dir.write("photos/orbisk/similar-groups.json", R"(["fp", [["/a", "/b"]]])");
  EXPECT_EQ(*load_similar_groups(folder, false, "fp"), (StoredGroups{{"/a", "/b"}}));
  // Saving under a new fingerprint writes the new folder and drops the legacy one. If the old file
  // stayed, two stores for the same photos could disagree.
  ASSERT_TRUE(save_similar_groups(folder, false, "fp2", {{"/c", "/d"}}).ok());
  EXPECT_TRUE(testing::exists(dir.at("photos/quorvel/similar-groups.json")));
  EXPECT_FALSE(testing::exists(dir.at("photos/orbisk")));
  EXPECT_EQ(*load_similar_groups(folder, false, "fp2"), (StoredGroups{{"/c", "/d"}}));

  // The stored groups are already empty, so the final load would answer the same with or without
  // this file. The existence check is what shows that clearing reaches the legacy folder too.
  dir.write("photos/orbisk/similar-groups.json", R"({"fingerprint":"fp2","groups":[]})");
  ASSERT_TRUE(save_similar_groups(folder, false, "fp2", {}).ok());
  EXPECT_FALSE(testing::exists(dir.at("photos/orbisk/similar-groups.json")));
  EXPECT_EQ(*load_similar_groups(folder, false, "fp2"), StoredGroups{});
}

TEST(StoredGroups, BrokenFilesAndMissingFolders) {
  testing::TempDir dir;
  const std::string folder = dir.mkdir("photos");
  // In order: a truncated object, a missing groups field, a number where a path belongs, text
  // after the closing brace, and a legacy array without its groups. Unlike a fingerprint mismatch,
  // a file that cannot be read is reported as an error.
  const char* broken[] = {"{\"fingerprint\":", R"({"fingerprint":"fp"})", R"({"fingerprint":"fp","groups":[[1]]})",
                          R"({"fingerprint":"fp","groups":[]} x)", R"(["fp"])"};
  for (const char* text : broken) {
    dir.write("photos/quorvel/similar-groups.json", text);
    auto loaded = load_similar_groups(folder, false, "fp");
    ASSERT_FALSE(loaded.ok()) << text;
    EXPECT_FALSE(loaded.error().empty());
  }
  dir.write("photos/quorvel/similar-groups.json", "{\n\"fingerprint\": 1}");
  // Here the JSON is well formed but the field has the wrong type, so the message has to name the
  // field.
  EXPECT_NE(load_similar_groups(folder, false, "fp").error().find("fingerprint"), std::string::npos);

  const std::string missing = dir.at("gone");
  // Groups cannot be stored in a folder that does not exist, and saving does not create it.
  // Clearing and loading still succeed there, because having nothing stored is already the wanted
  // state.
  EXPECT_EQ(save_similar_groups(missing, false, "fp", kGroups).error(), "写真フォルダが存在しません");
  EXPECT_TRUE(save_similar_groups(missing, false, "fp", {}).ok());
  EXPECT_EQ(*load_similar_groups(missing, false, "fp"), StoredGroups{});
}

// The reader's own message comes first, then " at line L column C".
TEST(StoredGroups, InvalidJsonNamesLineAndColumnAfterTheReadersMessage) {
  testing::TempDir dir;
  const std::string folder = dir.mkdir("photos");
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"{\"a\" x}",
       "syntax error while parsing object separator - invalid literal; last read: '\"a\" x'; expected ':' at line 1 "
       "column 6"},
      {"{\n  \"fingerprint\": \"fp\",\n  \"groups\": [}",
       "syntax error while parsing value - unexpected '}'; expected '[', '{', or a literal at line 3 column 14"},
      {R"({"fingerprint":"fp","groups":[]} x)",
       "syntax error while parsing value - invalid literal; last read: '\"groups\":[]} x'; "
       "expected end of input at line 1 column 34"},
  };
  for (const Case& c : cases) {
    dir.write("photos/quorvel/similar-groups.json", c.text);
    auto loaded = load_similar_groups(folder, false, "fp");
    ASSERT_FALSE(loaded.ok()) << c.text;
    EXPECT_EQ(loaded.error(), c.message) << c.text;
  }
  // A duplicate key is the reader's finding too, but it has no position to give.
  dir.write("photos/quorvel/similar-groups.json", R"({"fingerprint":"a","fingerprint":"b","groups":[]})");
  // Neither value equals the requested "fp", yet the answer is an error and not an empty result:
  // duplicates are detected before the fingerprint is compared.
  EXPECT_EQ(load_similar_groups(folder, false, "fp").error(), "duplicate field `fingerprint`");
}

}  // namespace
}  // namespace quorvel::analysis
