// The one orientation reader, pinned by a table: Orientation fields of each
// type with the values 0 to 9 and 65535, unreadable and missing EXIF data, in
// every container the pipeline reads, under the rule of each kind of road.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "fixtures/fixtures.h"
#include "container/exif_orientation.h"
#include "pipeline_support.h"

namespace quorvel::pipeline {
namespace {

using pipeline_testing::with_orientation_entry;

constexpr std::uint32_t kValues[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 65535};

struct Container {
  const char* name;  // also the file name the path reader gets
  std::string (*carrying)(const std::string& exif_block);
  bool tiff_structured;  // the file is its own EXIF block
};

// The file with the EXIF block of `exif_block` (for TIFF-structured files:
// the block's IFD0 Orientation entry placed into the file's own).
std::string jpeg_with(const std::string& e) { return fixtures::make_jpeg({.exif = e}); }
std::string png_with(const std::string& e) { return fixtures::make_png({.exif = e}); }
std::string webp_with(const std::string& e) { return fixtures::make_webp({.exif = e}); }
std::string heic_with(const std::string& e) { return fixtures::make_heic({.exif = e}); }

const Container kContainers[] = {
    {"a.jpg", jpeg_with, false},  {"a.png", png_with, false},  {"a.webp", webp_with, false},
    {"a.heic", heic_with, false}, {"a.tif", nullptr, true},    {"a.nef", nullptr, true},
    {"a.dng", nullptr, true},
};

std::string tiff_structured(const std::string& name) {
  if (name == "a.tif") return fixtures::make_tiff({.orientation = 1});
  if (name == "a.nef") return fixtures::make_nef_like({.orientation = 1});
  return fixtures::make_dng({.orientation = 1});
}

// The container's bytes with one Orientation field of `type` holding `value`.
std::string with_field(const Container& c, std::uint16_t type, std::uint32_t value) {
  if (c.tiff_structured) return with_orientation_entry(tiff_structured(c.name), type, value);
  return c.carrying(with_orientation_entry(fixtures::exif_block(1), type, value));
}

// "x" for a refusal with the orientation message, else the value read.
std::string answer(const Result<std::uint32_t>& r) {
  if (r.ok()) return std::to_string(*r);
  return r.error() == kBadOrientation ? "x" : r.error();
}

struct Rule {
  const char* name;
  const OrientationRule& rule;
  // The answers for kValues, for BYTE, SHORT, LONG and ASCII fields.
  const char* byte_answers;
  const char* short_answers;
  const char* long_answers;
  const char* ascii_answers;
  const char* unreadable_prefix;  // nullptr: unreadable data reads as 1
};

const Rule kRules[] = {
    {"shown", kShownOrientation, "1 1 2 3 4 5 6 7 8 1 1", "1 1 2 3 4 5 6 7 8 1 1", "1 1 2 3 4 5 6 7 8 1 1",
     "1 1 1 1 1 1 1 1 1 1 1", nullptr},
    {"horizon", kHorizonOrientation, "1 1 1 1 1 1 1 1 1 1 1", "1 1 2 3 4 5 6 7 8 1 1", "1 1 1 1 1 1 1 1 1 1 1",
     "1 1 1 1 1 1 1 1 1 1 1", nullptr},
    {"written", kWrittenOrientation, "x 1 2 3 4 5 6 7 8 x x", "x 1 2 3 4 5 6 7 8 x x", "x 1 2 3 4 5 6 7 8 x x",
     "1 1 1 1 1 1 1 1 1 1 1", "画像のExifを読み込めません: "},
    {"crop size", kCropSizeOrientation, "1 1 2 3 4 5 6 7 8 1 1", "1 1 2 3 4 5 6 7 8 1 1", "1 1 2 3 4 5 6 7 8 1 1",
     "1 1 1 1 1 1 1 1 1 1 1", "クロップ用の原寸を読み込めません: "},
};

class OrientationTest : public pipeline_testing::CacheTest {};

TEST_F(OrientationTest, EveryRuleReadsEveryFieldTheSameInEveryContainer) {
  struct Type {
    std::uint16_t type;
    const char* name;
    const char* Rule::*answers;
  } types[] = {{kByte, "BYTE", &Rule::byte_answers}, {kShort, "SHORT", &Rule::short_answers},
               {kLong, "LONG", &Rule::long_answers}, {kAscii, "ASCII", &Rule::ascii_answers}};
  for (const Container& c : kContainers) {
    for (const Type& t : types) {
      std::vector<std::string> files;
      for (std::uint32_t v : kValues) files.push_back(with_field(c, t.type, t.type == kByte ? std::min(v, 255u) : v));
      for (const Rule& rule : kRules) {
        std::string from_bytes, from_file;
        for (std::size_t i = 0; i < files.size(); ++i) {
          const std::string path = write(std::to_string(i) + c.name, files[i]);
          from_bytes += (i ? " " : "") + answer(orientation_of_container(files[i], rule.rule));
          from_file += (i ? " " : "") + answer(orientation_of_file(path, rule.rule));
        }
        const std::string label = std::string(c.name) + ", " + t.name + ", " + rule.name;
        EXPECT_EQ(from_bytes, rule.*t.answers) << label << ", in memory";
        EXPECT_EQ(from_file, rule.*t.answers) << label << ", from the file";
      }
    }
  }
}

TEST_F(OrientationTest, UnreadableAndMissingExifData) {
  // IFD0 placed past the end of the block.
  std::string damaged = fixtures::exif_block(6);
  damaged[4] = damaged[5] = '\x7f';
  for (const Container& c : kContainers) {
    const std::string bytes = c.tiff_structured ? [&] {
      std::string file = tiff_structured(c.name);
      file.replace(4, 4, damaged.substr(4, 4));
      return file;
    }() : c.carrying(damaged);
    // A TIFF file is EXIF data itself; the other containers can go without.
    const std::string plain = c.tiff_structured             ? fixtures::make_tiff({})
                              : std::string(c.name) == "a.jpg" ? fixtures::make_jpeg({})
                              : std::string(c.name) == "a.png" ? fixtures::make_png({})
                              : std::string(c.name) == "a.webp" ? fixtures::make_webp({})
                                                                : fixtures::make_heic({});
    const std::string path = write(std::string("damaged-") + c.name, bytes);
    for (const Rule& rule : kRules) {
      const std::string label = std::string(c.name) + ", " + rule.name;
      for (const Result<std::uint32_t>& r : {orientation_of_container(bytes, rule.rule), orientation_of_file(path, rule.rule)}) {
        if (rule.unreadable_prefix) {
          ASSERT_FALSE(r.ok()) << label;
          EXPECT_TRUE(r.error().starts_with(rule.unreadable_prefix)) << label << ": " << r.error();
        } else {
          ASSERT_TRUE(r.ok()) << label << ": " << r.error();
          EXPECT_EQ(*r, 1u) << label;
        }
      }
      EXPECT_EQ(answer(orientation_of_container(plain, rule.rule)), "1") << label << ", without an Orientation";
    }
  }
  EXPECT_EQ(orientation_of_file(dir.at("gone.jpg"), kWrittenOrientation).error(), "No such file or directory (os error 2)");
  EXPECT_EQ(answer(orientation_of_file(write("plain.txt", "hello"), kWrittenOrientation)), "1");
}

}  // namespace
}  // namespace quorvel::pipeline
