// Nikon AF point, focus scoring and the focus cache.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <cstring>

#include "analysis/focus/focus.h"
#include "analysis/focus/focus_score.h"
#include "analysis/focus/nikon_af.h"
#include "core/json.h"
#include "pipeline/codecs/jpeg_codec.h"
#include "pipeline/codecs/png_codec.h"
#include "shell/cache_root.h"
#include "support/temp_dir.h"

namespace quorvel::analysis {
namespace {

using testing::TempDir;

// ---- little-endian TIFF pieces -------------------------------------------

void put16(std::string& s, std::uint16_t v) { s += char(v & 0xFF); s += char(v >> 8); }
// Writes the lowest byte first, so 8 becomes 08 00 00 00.
void put32(std::string& s, std::uint32_t v) { for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xFF); }

// One directory entry before layout. The count is in units of the type, and ifd decides whether
// the value sits in the entry or behind the directory.
struct Entry {
  std::uint16_t tag, type;
  std::uint32_t count;
  std::string value;  // exactly count × type size bytes
};

// An IFD placed at offset `at` of its TIFF data, its long values right after it.
std::string ifd(const std::vector<Entry>& entries, std::uint32_t at) {
  // Entries and long values grow separately and are joined at the end, since the values must start
  // after the last entry.
  std::string head, data;
  put16(head, std::uint16_t(entries.size()));
  // Skips the 2-byte entry count, 12 bytes per entry and the 4-byte link to the next directory.
  // Two entries at offset 8 give 8 + 2 + 24 + 4 = 38.
  const std::uint32_t data_at = at + 2 + 12 * std::uint32_t(entries.size()) + 4;
  for (const auto& e : entries) {
    put16(head, e.tag); put16(head, e.type); put32(head, e.count);
    // TIFF keeps values of up to 4 bytes in the entry itself, padded with zeros. "AF-C" fits
    // there, while "AF-C" with two trailing spaces takes 6 bytes and is stored behind the
    // directory.
    if (e.value.size() <= 4) {
      head += e.value + std::string(4 - e.value.size(), '\0');
    } else {
      // The offset has to be taken before the value is appended, while data.size() is still the
      // value's start.
      put32(head, data_at + std::uint32_t(data.size()));
      data += e.value;
    }
  }
  // A zero link marks this as the last directory of the chain.
  put32(head, 0);
  return head + data;
}

std::string maker_note(const std::string& focus_mode, std::string af_info) {
  // The length is given because the text holds zero bytes, at which a plain C string would end.
  // After these 10 bytes the note carries a TIFF header of its own, and its offsets count from
  // that header and not from the outer file.
  std::string note("Nikon\0\x02\x10\0\0", 10);
  std::string tiff = "II*";
  tiff += '\0';
  put32(tiff, 8);
  // The directory starts at 8, right behind the byte order mark, the magic number and the 4-byte
  // offset. Tag 7 holds the focus mode and tag 183 the AF data.
  tiff += ifd({{7, 2, std::uint32_t(focus_mode.size()), focus_mode}, {183, 7, std::uint32_t(af_info.size()), af_info}}, 8);
  return note + tiff;
}

// Builds 8 bytes: a four-character version, then byte 4 as given, a 0, a 1 and the point number in
// byte 7. At 8 bytes the value is too long for its entry and goes behind the directory.
std::string af_info(std::uint8_t point, char byte4 = 0) {
  std::string info = "0100";
  info += byte4; info += char(0); info += char(1); info += char(point);
  return info;
}

std::string exif_tiff(const std::string& model, const std::string& note) {
  std::string tiff = "II*";
  tiff += '\0';
  put32(tiff, 8);
  // The terminating zero is part of an ASCII value and of its count, so "NIKON D750" takes 11
  // bytes.
  const std::string model_z = model + std::string(1, '\0');
  // IFD0: 2 entries → 2 + 24 + 4 bytes, then the model text.
  const std::uint32_t exif_at = 8 + 30 + std::uint32_t(model_z.size() > 4 ? model_z.size() : 0);
  std::string pointer;
  put32(pointer, exif_at);
  // Tag 272 is the camera model and tag 34665 the offset of the Exif directory, which holds the
  // maker note under tag 37500.
  tiff += ifd({{272, 2, std::uint32_t(model_z.size()), model_z}, {34665, 4, 1, pointer}}, 8);
  tiff += ifd({{37500, 7, std::uint32_t(note.size()), note}}, exif_at);
  return tiff;
}

std::string segment(unsigned char marker, const std::string& payload) {
  std::string s;
  s += char(0xFF); s += char(marker);
  // A JPEG segment length counts its own two bytes and is written high byte first, unlike the TIFF
  // fields above. The payload can therefore be at most 65533 bytes, which gives 65535.
  const std::size_t length = payload.size() + 2;
  s += char(length >> 8); s += char(length & 0xFF);
  return s + payload;
}

std::string jpeg_with_exif(const std::string& tiff, std::size_t padding_segments = 0) {
  std::string jpeg("\xFF\xD8", 2);
  // Each padding segment is as long as the format allows, 65537 bytes with its marker. Ten of them
  // push the EXIF segment to about 655,000 bytes, beyond 512 KiB = 524,288.
  for (std::size_t i = 0; i < padding_segments; ++i) jpeg += segment(0xE2, std::string(65533, 'x'));
  jpeg += segment(0xE1, std::string("Exif\0\0", 6) + tiff);
  return jpeg + std::string("\xFF\xD9", 2);
}

// The expected point is given as fractions of the frame's width and height; an empty value means
// that no point may be found.
struct AfCase {
  const char* name;
  std::string model;
  std::string note;
  std::size_t padding = 0;
  std::optional<std::pair<double, double>> expected;
};

TEST(NikonAfPoint, FindsThePrimaryPointOnlyForKnownBodiesInAfC) {
  // The refused cases each spoil one condition of an otherwise valid file: the body's name, the
  // focus mode, byte 4, the point number at 0 or 52, the note's length or the place of the EXIF
  // data. The short note ends after 15 bytes, inside the offset of its own first directory. In the
  // accepted cases the fractions are pixel positions over a frame of 6016 × 4016 or 7360 × 4912.
  const std::vector<AfCase> cases = {
      {"D750 centre", "NIKON D750", maker_note("AF-C  ", af_info(1)), 0, {{3008.0 / 6016, 2008.0 / 4016}}},
      {"D750 A5", "NIKON D750", maker_note("AF-C  ", af_info(3)), 0, {{3008.0 / 6016, 1488.0 / 4016}}},
      {"D810 A1", "NIKON D810", maker_note("AF-C", af_info(46)), 0, {{2195.0 / 7360, 1816.0 / 4912}}},
      {"D810 C1", "NIKON D810", maker_note("AF-C", af_info(49)), 0, {{1850.0 / 7360, 2456.0 / 4912}}},
      {"trailing spaces", "NIKON D810   ", maker_note("AF-C", af_info(1)), 0, {{3680.0 / 7360, 2456.0 / 4912}}},
      {"other capitals", "Nikon D810", maker_note("AF-C", af_info(1)), 0, std::nullopt},
      {"other body", "NIKON D850", maker_note("AF-C", af_info(1)), 0, std::nullopt},
      {"AF-S", "NIKON D750", maker_note("AF-S", af_info(1)), 0, std::nullopt},
      {"byte 4 set", "NIKON D750", maker_note("AF-C", af_info(1, 1)), 0, std::nullopt},
      {"point 0", "NIKON D750", maker_note("AF-C", af_info(0)), 0, std::nullopt},
      {"point 52", "NIKON D750", maker_note("AF-C", af_info(52)), 0, std::nullopt},
      {"short maker note", "NIKON D750", std::string("Nikon\0\x02\x10\0\0II*\0\x08", 15), 0, std::nullopt},
      {"EXIF past 512 KiB", "NIKON D750", maker_note("AF-C", af_info(1)), 10, std::nullopt},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir.write(std::string(c.name) + ".jpg", jpeg_with_exif(exif_tiff(c.model, c.note), c.padding));
    const auto point = find_af_point(path);
    // Has to be fatal, since the lines below read the expected value whenever a point was found.
    ASSERT_EQ(point.has_value(), c.expected.has_value());
    if (point) {
      EXPECT_DOUBLE_EQ(point->x, c.expected->first);
      EXPECT_DOUBLE_EQ(point->y, c.expected->second);
    }
  }
}

TEST(NikonAfPoint, ReadsTiffBasedFilesAndRefusesValuesOutsideTheData) {
  const auto tiff = exif_tiff("NIKON D750", maker_note("AF-C", af_info(1)));
  TempDir dir;
  EXPECT_TRUE(find_af_point(dir.write("a.nef", tiff)).has_value());
  // The Exif directory starts at 49 and its one entry fills bytes 51 to 62, so a cut at 60 falls
  // inside the offset of the maker note.
  EXPECT_FALSE(find_af_point(dir.write("cut.nef", tiff.substr(0, 60))).has_value());
  EXPECT_FALSE(find_af_point(dir.write("none.jpg", "\xFF\xD8\xFF\xD9")).has_value());
  EXPECT_FALSE(find_af_point(dir.at("missing.jpg")).has_value());
}

// ---- scoring --------------------------------------------------------------

pipeline::Raster picture(std::uint32_t w, std::uint32_t h, auto value) {
  // Pixels are written through row(y), so the picture comes out right whatever the distance
  // between rows.
  auto r = pipeline::Raster::allocate(w, h, pipeline::Channels::rgb, pipeline::Sample::u8);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) r->row(y)[x * 3 + c] = static_cast<std::uint8_t>(value(x, y));
  return std::move(*r);
}

// Squares of 2 × 2 pixels in black and white: x = 0 and 1 give 0, x = 2 and 3 give 255 in the
// first row. This puts strong edges everywhere.
auto checker = [](std::uint32_t x, std::uint32_t y) { return ((x / 2 + y / 2) % 2) ? 255 : 0; };
auto flat = [](std::uint32_t, std::uint32_t) { return 128; };

TEST(FocusScoring, MeasuresDetailAndGuardsEdgesAndFlatWindows) {
  EXPECT_EQ(global_sharpness(picture(300, 200, flat)), 0);
  EXPECT_GT(global_sharpness(picture(300, 200, checker)), 1000);
  // The same pattern scores above 1000 at a normal size, so the 0 here comes from the height
  // alone.
  EXPECT_EQ(global_sharpness(picture(3000, 10, checker)), 0);  // fitted height 2

  const auto sharp = picture(2048, 1024, checker);
  // 0.02 × 2048 = 40.96, which leaves the point at column 40, too close to the left edge for a
  // window around it.
  EXPECT_FALSE(af_area_ratio(sharp, 0.02, 0.5).has_value());  // px = 40
  EXPECT_TRUE(af_area_ratio(sharp, 0.5, 0.5).has_value());
  // With no detail anywhere there is nothing to form a ratio from, so the answer is empty and not
  // a number.
  EXPECT_FALSE(af_area_ratio(picture(2048, 1024, flat), 0.5, 0.5).has_value());
}

// ---- evaluation and cache -------------------------------------------------

class FocusCache : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::reset_cache_root_for_tests();
    ASSERT_TRUE(shell::fix_cache_root(dir.at("cache")).ok());
    reset_focus_cache_for_tests();
  }
  void TearDown() override {
    reset_focus_cache_for_tests();
    shell::reset_cache_root_for_tests();
  }
  // The modification time is fixed because it is part of the cache key, which has the form
  // path:seconds.
  std::string image(const std::string& name, auto value, std::time_t mtime = 1700000000) {
    auto png = pipeline::encode_png(picture(64, 48, value));
    const auto path = dir.write(name, *png);
    set_mtime(path, mtime);
    return path;
  }
  static void set_mtime(const std::string& path, std::time_t mtime) {
    utimbuf times{mtime, mtime};
    ASSERT_EQ(utime(path.c_str(), &times), 0);
  }
  TempDir dir;
};

TEST_F(FocusCache, CachedOnlyAnswersNothingUntilScoredThenFromMemoryAndFile) {
  const auto sharp = image("shoot/sharp.png", checker);
  const auto blurred = image("shoot/flat.png", flat);
  // The second argument asks for cached answers only, and nothing has been scored yet.
  EXPECT_TRUE(run_focus_evaluation({sharp, blurred}, true).empty());

  // The missing file gets no entry at all, neither sharp nor blurred.
  const auto answers = run_focus_evaluation({sharp, blurred, dir.at("shoot/gone.png")}, false);
  // The value is the warning, so true means out of focus: false for the checker picture and true
  // for the flat one.
  EXPECT_EQ(answers, (std::map<std::string, bool>{{sharp, false}, {blurred, true}}));
  EXPECT_EQ(run_focus_evaluation({sharp, blurred}, true), answers);

  ASSERT_TRUE(save_focus_cache().ok());
  const auto file = parse_json(testing::read_all(dir.at("shoot/quorvel/focus_scores.json")));
  ASSERT_TRUE(file.ok());
  EXPECT_EQ((*file)["version"], 3);
  EXPECT_TRUE((*file)["scores"].contains(sharp + ":1700000000"));
  // These PNG pictures carry no AF point, so only the overall score is stored.
  EXPECT_TRUE((*file)["af_scores"].empty());

  // A fresh process reads the folder's file.
  reset_focus_cache_for_tests();
  // The memory was just cleared and scoring is switched off, so the answers can come from nowhere
  // but the saved file.
  EXPECT_EQ(run_focus_evaluation({sharp, blurred}, true), answers);

  // A touched file is a new key: unanswered from the cache, scored again otherwise.
  set_mtime(sharp, 1700000100);
  EXPECT_TRUE(run_focus_evaluation({sharp}, true).empty());
  EXPECT_EQ(run_focus_evaluation({sharp}, false).size(), 1u);
  ASSERT_TRUE(save_focus_cache().ok());
  const auto again = parse_json(testing::read_all(dir.at("shoot/quorvel/focus_scores.json")));
  // Saving adds the new key beside the old one; the entry of the earlier time is kept.
  EXPECT_TRUE((*again)["scores"].contains(sharp + ":1700000000"));
  EXPECT_TRUE((*again)["scores"].contains(sharp + ":1700000100"));
}

TEST_F(FocusCache, WarningRuleAndStoredFilesOfOtherVersions) {
  // An overall score of 80 is the lowest that passes, and a ratio of 1.0 around the AF point
  // passes too. Either value falling short is enough for a warning, so 500 with 0.99 still warns;
  // without a ratio the score decides alone.
  EXPECT_FALSE(focus_warning(80, 1.0));
  EXPECT_TRUE(focus_warning(79.5, std::nullopt));
  EXPECT_TRUE(focus_warning(500, 0.99));

  const auto a = image("a/one.png", checker);
  const auto b = image("b/two.png", checker);
  dir.write("a/quorvel/focus_scores.json",
            R"({"version":3,"scores":{")" + a + R"(:1700000000":80},"af_scores":{")" + a + R"(:1700000000":1}})");
  dir.write("b/quorvel/focus_scores.json", R"({"version":2,"scores":{")" + b + R"(:1700000000":10}})");
  // The version 3 file answers with its stored 80 and ratio 1, hence no warning. The version 2
  // file is ignored as a whole, so the second picture stays unanswered although its key matches.
  EXPECT_EQ(run_focus_evaluation({a, b}, true), (std::map<std::string, bool>{{a, false}}));

  EXPECT_EQ(run_focus_evaluation({a, b}, false).size(), 2u);
  ASSERT_TRUE(save_focus_cache().ok());
  const auto rewritten = parse_json(testing::read_all(dir.at("b/quorvel/focus_scores.json")));
  EXPECT_EQ((*rewritten)["version"], 3);
  // The 10 from the old file must not survive the rewrite; the checker picture gets a freshly
  // measured score.
  EXPECT_FALSE((*rewritten)["scores"][b + ":1700000000"] == 10);
}

TEST_F(FocusCache, ANikonShotInAfCAlsoGetsTheRatioAroundItsAfPoint) {
  auto jpeg = pipeline::encode_jpeg(picture(400, 300, checker), 95);
  ASSERT_TRUE(jpeg.ok());
  // The camera's EXIF segment right after the start of the image.
  const std::string exif = segment(0xE1, std::string("Exif\0\0", 6) + exif_tiff("NIKON D750", maker_note("AF-C", af_info(1))));
  // The first two bytes are the start-of-image marker. The camera segment goes between them and
  // the rest, so the file still decodes while also carrying an AF point.
  const auto path = dir.write("shoot/dsc.jpg", jpeg->substr(0, 2) + exif + jpeg->substr(2));
  set_mtime(path, 1700000000);
  // Checks the set-up first: without a readable AF point the last expectation would fail for
  // another reason.
  ASSERT_TRUE(find_af_point(path).has_value());
  ASSERT_EQ(run_focus_evaluation({path}, false).size(), 1u);
  ASSERT_TRUE(save_focus_cache().ok());
  const auto file = parse_json(testing::read_all(dir.at("shoot/quorvel/focus_scores.json")));
  EXPECT_TRUE((*file)["af_scores"].contains(path + ":1700000000"));
}

TEST_F(FocusCache, SaveFailsWithTheMessageOfTheFailedStep) {
  const auto a = image("a/one.png", checker);
  // The data folder's name taken by a file: the folder cannot be made (an
  // autosave during the evaluation fails quietly).
  dir.write("a/quorvel", "not a folder");
  // Scoring must still answer when its result cannot be stored.
  ASSERT_EQ(run_focus_evaluation({a}, false).size(), 1u);
  const auto saved = save_focus_cache();
  ASSERT_FALSE(saved.ok());
  EXPECT_FALSE(saved.error().empty());
  // The entry stays changed and is written once the way is clear.
  ASSERT_EQ(std::remove(dir.at("a/quorvel").c_str()), 0);
  EXPECT_TRUE(save_focus_cache().ok());
  EXPECT_TRUE(testing::exists(dir.at("a/quorvel/focus_scores.json")));
}

}  // namespace
}  // namespace quorvel::analysis
