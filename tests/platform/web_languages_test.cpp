/*
 * Checks with one table that locale names become web language tags: encodings and modifiers are
 * cut off, the underscore turns into a hyphen, repeats keep their first place, and C and POSIX
 * give no tag.
 */
#include "platform/gtk/web_languages.h"

#include <gtest/gtest.h>

namespace quorvel::platform {
namespace {

TEST(WebLanguages, LocaleNamesBecomeLanguageTagsInOrder) {
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> tags;
  };
  const Case cases[] = {
      {{"ja_JP.UTF-8", "ja_JP", "ja.UTF-8", "ja", "C"}, {"ja-JP", "ja"}},
      {{"en", "C"}, {"en"}},
      {{"de_DE@euro", "de"}, {"de-DE", "de"}},
      {{"C.UTF-8", "C", "POSIX"}, {}},
      {{"fr_CA", "en_GB.UTF-8"}, {"fr-CA", "en-GB"}},
  };
  for (const Case& c : cases) EXPECT_EQ(web_language_tags(c.names), c.tags) << c.names.front();
}

}  // namespace
}  // namespace quorvel::platform
