/*
 * Pins the JSON reader and writer, mostly by exact text. Parsing keeps the order of keys and
 * refuses a repeated key by name; writing picks the shortest digits for a number and replaces
 * bytes that are not UTF-8. That replacement is checked both through the writer and through
 * lossy_utf8, and the two must agree.
 */
#include "core/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <string>

namespace quorvel {
namespace {

TEST(Json, KeepsKeyOrderAndRefusesDuplicateKeys) {
  auto parsed = parse_json(R"({"b":1,"a":{"x":1,"y":2}})");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(to_json_text(*parsed), R"({"b":1,"a":{"x":1,"y":2}})");

  // The repeat sits in the nested object, so the check has to reach below the top level.
  auto dup = parse_json(R"({"a":1,"inner":{"k":1,"k":2}})");
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error(), "duplicate field `k`");
  // The same key in sibling objects is not a duplicate.
  EXPECT_TRUE(parse_json(R"([{"k":1},{"k":2}])").ok());
  EXPECT_FALSE(parse_json("{").ok());
}

// A record with a huge number of keys (a hostile or damaged file) is read in
// time proportional to its size: each key is checked once against the keys
// before it, and stored without searching them again.
TEST(Json, AnObjectWithManyKeysParsesInLinearTime) {
  // At this count, comparing each key with all earlier ones would take about 45 billion
  // comparisons, so a quadratic parse shows as a test that crawls; no time is asserted.
  constexpr int kKeys = 300000;
  std::string text = "{";
  for (int i = 0; i < kKeys; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  // Follows the comma the loop leaves behind. Its k0 repeats an outer key one level down, which is
  // allowed.
  text += "\"nested\":{\"k0\":true}}";
  auto parsed = parse_json(text);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  ASSERT_EQ(parsed->size(), static_cast<std::size_t>(kKeys) + 1);
  EXPECT_EQ(parsed->begin().key(), "k0");
  EXPECT_EQ((*parsed)["k299999"], 299999);
  EXPECT_EQ((*parsed)["nested"]["k0"], true);
  EXPECT_EQ(std::prev(parsed->end()).key(), "nested");

  // Goes in just before the outer closing brace, so the repeat is the last key read and matches
  // one from the middle.
  text.insert(text.size() - 1, ",\"k123456\":0");
  auto duplicate = parse_json(text);
  ASSERT_FALSE(duplicate.ok());
  EXPECT_EQ(duplicate.error(), "duplicate field `k123456`");
}

TEST(Json, ShortestTextOfDoublesAndFloats) {
  struct Case { double value; FloatWidth width; const char* text; };
  // The width decides how many digits are enough: 0.1f widened to a double needs
  // 0.10000000149011612, but as a float 0.1 already reads back the same. It also moves the switch
  // to an exponent: 1e13 has one as f32, while 1e15 as f64 is written out. NaN and infinity have
  // no JSON form and become null.
  const Case cases[] = {
      {0.1, FloatWidth::f64, "0.1"},
      {static_cast<double>(0.1f), FloatWidth::f32, "0.1"},
      {static_cast<double>(0.1f), FloatWidth::f64, "0.10000000149011612"},
      {1.0, FloatWidth::f64, "1.0"},
      {-2.0, FloatWidth::f32, "-2.0"},
      {100.0, FloatWidth::f32, "100.0"},
      {1.5e-7, FloatWidth::f64, "1.5e-7"},
      {1e20, FloatWidth::f64, "1e20"},
      {1e15, FloatWidth::f64, "1000000000000000.0"},
      {1e16, FloatWidth::f64, "1e16"},
      {1e13, FloatWidth::f32, "1e13"},
      {0.00001, FloatWidth::f64, "0.00001"},
      {0.000001, FloatWidth::f32, "0.000001"},
      {0.000001, FloatWidth::f64, "1e-6"},
      {123.456, FloatWidth::f64, "123.456"},
      {-0.0, FloatWidth::f64, "-0.0"},
      {std::numeric_limits<double>::quiet_NaN(), FloatWidth::f64, "null"},
      {std::numeric_limits<double>::infinity(), FloatWidth::f32, "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_json_text(Json(c.value), JsonStyle{-1, c.width}), c.text) << c.value;
  }
}

TEST(Json, PrettyTextUsesTwoSpacesAndEmptyContainersStayShort) {
  Json v = Json::object();
  v["directory"] = nullptr;
  v["list"] = Json::array({1, "two"});
  v["empty"] = Json::object();
  EXPECT_EQ(to_pretty_json_text(v), "{\n  \"directory\": null,\n  \"list\": [\n    1,\n    \"two\"\n  ],\n  \"empty\": {}\n}");
}

TEST(Json, TextThatIsNotUtf8IsReplacedNotThrown) {
  // The literal is split after the FF byte because the hex escape would otherwise take in the b
  // that follows.
  Json v = std::string("a\xff" "b\xc3\xa9\n\x01");
  // The bad byte becomes U+FFFD (EF BF BD), the valid pair C3 A9 passes through unescaped, and the
  // two control characters are escaped.
  EXPECT_EQ(to_json_text(v), "\"a\xEF\xBF\xBD" "b\xc3\xa9\\n\\u0001\"");
  EXPECT_TRUE(is_valid_utf8("\xe5\x86\x99\xe7\x9c\x9f"));
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // a surrogate
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));      // overlong
}

TEST(Json, LossyUtf8ReplacesEachByteThatStartsNoWellFormedSequence) {
  // The last case gives its length, since a plain literal would end at the NUL.
  const std::pair<std::string, std::string> cases[] = {
      {"plain \xe5\x86\x99", "plain \xe5\x86\x99"},
      {"a\xff" "b", "a\xEF\xBF\xBD" "b"},
      {"\xe2\x82" "A", "\xEF\xBF\xBD\xEF\xBF\xBD" "A"},  // a cut sequence: one mark per byte
      {"\xed\xa0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xc0\xaf", "\xEF\xBF\xBD\xEF\xBF\xBD"},          // overlong
      {"end\xf0\x9f\x98", "end\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {std::string("nul\0in", 6), std::string("nul\0in", 6)},
  };
  for (const auto& [bytes, expected] : cases) {
    EXPECT_EQ(lossy_utf8(bytes), expected) << bytes;
    // The same rule as the JSON writer.
    EXPECT_EQ(to_json_text(Json(bytes)), to_json_text(Json(expected)));
  }
}

}  // namespace
}  // namespace quorvel
