// EXIF details and the EXIF index: value texts, rows in table order, the
// summaries, and both commands through the registry. Fixtures are TIFF
// structures made by code (also wrapped into JPEGs) and files exiftool writes.

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "browser/capture_time.h"
#include "browser/exif_details.h"
#include "browser/exif_index.h"
#include "browser_commands.h"
#include "photo_fixtures.h"
#include "support/temp_dir.h"

namespace quorvel::browser {
namespace {

using fixtures::TiffTag;

// These are the TIFF field type numbers. The enum is unscoped with a 16-bit base so that a name
// can be passed directly as the `type` argument of the helpers below.
enum : std::uint16_t { kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kUndefined = 7, kSRational = 10 };

// Emits the low byte first, so 250 (0xFA) becomes the bytes FA 00 00 00. The string starts at its
// full length and is filled in place, which keeps zero bytes as data.
std::string le32(std::uint32_t v) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}
// Works only because `le32` puts the low byte first: the first two bytes are then the whole 16-bit
// value, so 400 (0x0190) gives 90 01.
std::string le16(std::uint16_t v) { return le32(v).substr(0, 2); }

// The 64-bit pairs hold the full unsigned range as well as negative numbers. The cast wraps modulo
// 2^32, so -1 becomes FF FF FF FF, the two's complement form a signed rational needs. Each pair
// adds eight bytes, numerator first.
std::string rationals(std::initializer_list<std::pair<std::int64_t, std::int64_t>> values) {
  std::string out;
  for (auto [n, d] : values) out += le32(static_cast<std::uint32_t>(n)) + le32(static_cast<std::uint32_t>(d));
  return out;
}

// A tag whose value lies inline when it fits in four bytes, as TIFF requires.
TiffTag tag(std::uint16_t number, std::uint16_t type, std::uint32_t count, std::string bytes) {
  if (bytes.size() <= 4) {
    // Short values are filled up with zeros behind the data, never in front, because an inline
    // value starts at the first byte of the four-byte field.
    std::string padded = bytes + std::string(4 - bytes.size(), '\0');
    std::uint32_t inline_value = 0;
    // Puts the four bytes together as a number, first byte lowest: a short of 100 is 64 00 00 00
    // and gives 0x64. The step through `unsigned char` matters, since a byte from 0x80 up could
    // otherwise be sign-extended and set all the higher bits.
    for (int i = 0; i < 4; ++i) inline_value |= std::uint32_t(static_cast<unsigned char>(padded[i])) << (8 * i);
    return TiffTag{number, type, count, std::nullopt, inline_value};
  }
  return TiffTag{number, type, count, std::move(bytes), 0};
}
TiffTag ascii(std::uint16_t number, std::string text) {
  // The size has to be taken before `text` is moved into the call. The count covers exactly the
  // bytes given, so callers that want the closing NUL counted must put it into the text, and an
  // empty text gives a count of 0.
  const auto count = static_cast<std::uint32_t>(text.size());
  return tag(number, kAscii, count, std::move(text));
}
TiffTag short_tag(std::uint16_t number, std::uint16_t value) { return tag(number, kShort, 1, le16(value)); }
// One rational is eight bytes, so it takes the path in `tag` that stores the bytes separately with
// an inline value of 0.
TiffTag rational(std::uint16_t number, std::uint32_t n, std::uint32_t d) {
  return tag(number, kRational, 1, rationals({{n, d}}));
}

// Builds a field directly in memory, without a file around it, for the `value_text` cases.
ExifValue value(std::uint16_t type, std::uint32_t count, std::string bytes) { return {type, count, std::move(bytes)}; }
ExifValue short_value(std::uint16_t v) { return value(kShort, 1, le16(v)); }
// The count is the number of pairs, not of bytes. `is_signed` changes only the type number; the
// bytes come out the same, so the reader must pick the sign from the type.
ExifValue rational_value(std::initializer_list<std::pair<std::int64_t, std::int64_t>> values, bool is_signed = false) {
  return value(is_signed ? kSRational : kRational, static_cast<std::uint32_t>(values.size()), rationals(values));
}
// `bytes` is copied here, not moved, because its size is read in the same argument list and the
// order in which arguments are evaluated is unspecified.
ExifValue ascii_value(std::string bytes) { return value(kAscii, static_cast<std::uint32_t>(bytes.size()), bytes); }

// IFD0 and Exif IFD of a camera image holding all 18 details.
std::string camera_tiff() {
  return fixtures::tiff_file(
      true,
      {ascii(0x010F, std::string("NIKON CORPORATION\0", 18)), ascii(0x0110, std::string("NIKON Z 6_2\0", 12)),
       ascii(0x0131, std::string("Ver.1.00\0", 9)), ascii(0x8298, std::string("Caf\xc3\xa9 \"A\"") + std::string(1, '\0'))},
      {rational(0x829A, 1, 250), rational(0x829D, 28, 5), short_tag(0x8822, 3), short_tag(0x8827, 100),
       ascii(0x9003, std::string("2023:05:01 12:34:56\0", 20)),
       tag(0x9204, kSRational, 1, rationals({{-1, 3}})), short_tag(0x9207, 5), short_tag(0x9209, 16),
       rational(0x920A, 50, 1), short_tag(0xA002, 6048), short_tag(0xA003, 4024), short_tag(0xA403, 0),
       short_tag(0xA405, 75), ascii(0xA434, std::string("NIKKOR Z 24-70mm f/4 S\0", 23))});
}

using Rows = std::vector<std::pair<std::string, std::string>>;

// Turns the rows into plain pairs, which can be compared as a whole and are printed by gtest when
// a comparison fails.
Rows rows_of(const std::vector<ExifRow>& rows) {
  Rows out;
  for (const auto& row : rows) out.emplace_back(row.label, row.value);
  return out;
}

const Rows kCameraRows = {
    {"メーカー", "\"NIKON CORPORATION\""},
    {"モデル", "\"NIKON Z 6_2\""},
    {"撮影日時", "2023-05-01 12:34:56"},
    {"シャッター速度", "1/250 s"},
    {"絞り値", "f/5.6"},
    {"ISO", "100"},
    {"焦点距離", "50 mm"},
    {"35mm換算", "75 mm"},
    {"露出補正", "-0.3333333333333333 EV"},
    {"測光モード", "pattern"},
    {"露出プログラム", "aperture priority"},
    {"ホワイトバランス", "auto white balance"},
    {"フラッシュ", "not fired, no return light detection function, suppressed"},
    {"レンズ", "\"NIKKOR Z 24-70mm f/4 S\""},
    {"幅 (px)", "6048 pixels"},
    {"高さ (px)", "4024 pixels"},
    {"ソフトウェア", "\"Ver.1.00\""},
    {"著作権", "\"Caf\\xc3\\xa9 \\\"A\\\"\""},
};

// The same TIFF bytes go through all three containers, so a difference in the rows can come only
// from how the block is located in the container.
TEST(ExifRows, ACameraFileGivesAllDetailsInTableOrderFromTiffJpegAndHeif) {
  testing::TempDir dir;
  const std::string tiff = camera_tiff();
  auto from_tiff = read_exif_rows(dir.write("camera.tif", tiff));
  ASSERT_TRUE(from_tiff.ok()) << from_tiff.error();
  EXPECT_EQ(rows_of(*from_tiff), kCameraRows);

  const std::string jpeg =
      fixtures::insert_app1(fixtures::make_jpeg(16, 16), fixtures::exif_app1_contents(tiff));
  auto from_jpeg = read_exif_rows(dir.write("camera.jpg", jpeg));
  ASSERT_TRUE(from_jpeg.ok()) << from_jpeg.error();
  EXPECT_EQ(rows_of(*from_jpeg), kCameraRows);

  auto from_heif = read_exif_rows(dir.write("camera.heic", fixtures::heif_with_exif("heic", "mif1heic", tiff)));
  ASSERT_TRUE(from_heif.ok()) << from_heif.error();
  EXPECT_EQ(rows_of(*from_heif), kCameraRows);
  // The quotes are part of the value itself, so JSON has to escape them once more.
  EXPECT_TRUE(to_json_text(exif_rows_json(*from_jpeg)).starts_with("[{\"label\":\"メーカー\",\"value\":\"\\\"NIKON"));
}

// One colour profile cut into 255 APP2 segments of 60,000 bytes (15 MB), as
// some editors embed wide-gamut profiles; `valid` gives it a profile header.
std::string profile_segments(bool valid) {
  // A segment length is a 16-bit number, so 60,000 bytes of data plus headers still fit below
  // 65,535. The segment count is a single byte, which makes 255 the largest number of chunks.
  constexpr std::size_t kChunk = 60000, kChunks = 255;
  std::string profile(kChunk * kChunks, '\0');
  if (valid) {
    const std::uint32_t size = static_cast<std::uint32_t>(profile.size());
    // An ICC profile begins with its own size, high byte first: 15,300,000 is 0x00E975A0 and is
    // written as 00 E9 75 A0.
    for (int i = 0; i < 4; ++i) profile[i] = static_cast<char>(size >> (24 - 8 * i));
    // Three four-letter fields of the ICC header: display class, RGB data and XYZ connection
    // space. The replacement is as long as what it replaces, so the total stays equal to the size
    // written above.
    profile.replace(12, 12, "mntrRGB XYZ ");
    profile.replace(36, 4, "acsp");
  }
  std::string out;
  for (std::size_t i = 0; i < kChunks; ++i) {
    // The length counts its own two bytes, the 14 bytes of identifier and numbering, and the data,
    // but not the FF E2 marker. That makes 60,016, or 0xEA70, written high byte first.
    const std::size_t length = 2 + 14 + kChunk;
    out += "\xFF\xE2";
    out.push_back(static_cast<char>(length >> 8));
    out.push_back(static_cast<char>(length & 0xFF));
    out += std::string("ICC_PROFILE\0", 12);
    // Chunk numbers start at 1, so the last one is 255 and still fits in the byte.
    out.push_back(static_cast<char>(i + 1));
    out.push_back(static_cast<char>(kChunks));
    out += profile.substr(i * kChunk, kChunk);
  }
  return out;
}

// Where the segment with `marker` ends in a JPEG whose segments all have lengths.
std::size_t end_of_segment(const std::string& jpeg, unsigned char marker) {
  // Starts behind the two-byte start-of-image marker, which has no length field.
  std::size_t at = 2;
  while (at + 4 <= jpeg.size()) {
    const std::size_t length = std::size_t(static_cast<unsigned char>(jpeg[at + 2])) << 8 |
                               static_cast<unsigned char>(jpeg[at + 3]);
    // A segment takes its two marker bytes plus `length`. With a length of 16, one that starts at
    // 2 ends at 20. `at` is moved on before the marker is compared, so the next line steps back to
    // the segment's start to read it.
    at += 2 + length;
    if (static_cast<unsigned char>(jpeg[at - 2 - length + 1]) == marker) return at;
  }
  return std::string::npos;
}

TEST(ExifRows, AJpegWithAColourProfileOfManySegmentsIsReadUpToItsExifBlockOnly) {
  testing::TempDir dir;
  const std::string jpeg =
      fixtures::insert_app1(fixtures::make_jpeg(16, 16), fixtures::exif_app1_contents(camera_tiff()));
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Gives the cut point right behind the APP1 segment; the assertion after it keeps `substr` from
  // being called with npos.
  const std::size_t after_exif = end_of_segment(jpeg, 0xE1);
  ASSERT_NE(after_exif, std::string::npos);
  const Case cases[] = {
      // The usual place, after the EXIF block; damaged, so a reader that
      // looked at it would fail.
      {"after.jpg", jpeg.substr(0, after_exif) + profile_segments(false) + jpeg.substr(after_exif)},
      // Before the EXIF block: skipped segment by segment.
      {"before.jpg", jpeg.substr(0, 2) + profile_segments(true) + jpeg.substr(2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Makes sure the profile really is in the file, since a small file would pass the checks below
    // without testing anything.
    ASSERT_GT(c.bytes.size(), 15'000'000u);
    const std::string path = dir.write(c.name, c.bytes);
    auto rows = read_exif_rows(path);
    ASSERT_TRUE(rows.ok()) << rows.error();
    EXPECT_EQ(rows_of(*rows), kCameraRows);
    // The summary and the capture time are read from the same path, so they have to cope with the
    // large profile just as the rows do.
    EXPECT_EQ(read_exif_summary({path})[path]["camera"], "\"NIKON CORPORATION\" \"NIKON Z 6_2\"");
    EXPECT_EQ(read_capture_time(path), parse_exif_date_time("2023:05:01 12:34:56"));
  }
}

TEST(ExifRows, AbsentFieldsGiveNoRowAndAnEmptyMakeStillShowsItsQuotes) {
  testing::TempDir dir;
  // The Make holds one NUL byte, which is a present but empty text and shows as a pair of quotes.
  // Metering mode 7 has no name, so its number appears in the reserved form.
  auto empty_make = read_exif_rows(dir.write("a.tif", fixtures::tiff_file(true, {ascii(0x010F, std::string(1, '\0'))},
                                                                         {short_tag(0x9207, 7)})));
  ASSERT_TRUE(empty_make.ok()) << empty_make.error();
  EXPECT_EQ(rows_of(*empty_make), (Rows{{"メーカー", "\"\""}, {"測光モード", "[reserved metering mode 7]"}}));

  // With a count of 0 the Make has no element at all, unlike the single NUL above, and must give
  // no row. Only that label is checked, because the second tag may give a row of its own.
  auto no_elements = read_exif_rows(dir.write("b.tif", fixtures::tiff_file(true, {ascii(0x010F, ""), short_tag(0x0131, 1)})));
  ASSERT_TRUE(no_elements.ok()) << no_elements.error();
  for (const auto& row : *no_elements) EXPECT_NE(row.label, "メーカー");
}

TEST(ExifRows, FilesWithoutAReadableExifBlockFail) {
  testing::TempDir dir;
  auto missing = read_exif_rows(dir.at("gone.jpg"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

  // The explicit length of 20 keeps the NUL bytes: 8 of signature, 4 of chunk length, 4 of chunk
  // name and 4 of checksum. The image has no EXIF chunk.
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\0IEND\xae\x42\x60\x82", 20);
  EXPECT_FALSE(read_exif_rows(dir.write("plain.png", png)).ok());
  EXPECT_FALSE(read_exif_rows(dir.write("plain.jpg", fixtures::make_jpeg(8, 8))).ok());
  // A RAW format with a header of its own that holds a TIFF structure behind it.
  EXPECT_FALSE(read_exif_rows(dir.write("raw.orf", "IIRO" + camera_tiff().substr(4))).ok());
  // Three bytes are less than the eight-byte TIFF header.
  EXPECT_FALSE(read_exif_rows(dir.write("short.tif", "II*")).ok());
}

TEST(ExifValueText, RulesFollowTheFieldsTypeAndFallBackToThePlainText) {
  struct Case {
    ExifValue value;
    ValueRule rule;
    std::string text;
  };
  // An exposure below one second becomes 1 over the quotient, so 10/300 gives 300 / 10 = 30 and
  // "1/30"; from one second up it is decimal, and zero or negative values keep their fraction.
  // Flash 0xDF has bit 0 set (fired), bits 1-2 at 3 (return detected), bits 3-4 at 3 (auto), bit 6
  // set (red-eye) and bit 7 set (unknown MSB). 0x23 has bits 1-2 at 1, a reserved status, and bit
  // 5 set, no flash function. A lens specification needs four rationals; with two it falls back to
  // plain fractions.
  const Case cases[] = {
      {rational_value({{1, 250}}), ValueRule::exposure_time, "1/250"},
      {rational_value({{10, 300}}), ValueRule::exposure_time, "1/30"},
      {rational_value({{3, 1000}}), ValueRule::exposure_time, "1/333.3333333333333"},
      {rational_value({{2, 1}}), ValueRule::exposure_time, "2"},
      {rational_value({{5, 2}}), ValueRule::exposure_time, "2.5"},
      {rational_value({{0, 1}}), ValueRule::exposure_time, "0/1"},
      {rational_value({{-1, 3}}, true), ValueRule::exposure_time, "-1/3"},
      {rational_value({{28, 5}}), ValueRule::decimal, "5.6"},
      {rational_value({{50, 1}, {0, 0}, {1, 0}}), ValueRule::decimal, "50, NaN, inf"},
      {rational_value({{-1, 3}}, true), ValueRule::decimal, "-0.3333333333333333"},
      {rational_value({{1, 100000000}}), ValueRule::decimal, "0.00000001"},
      {short_value(7), ValueRule::decimal, "7"},
      {ascii_value(std::string("2023:05:01 12:34:56\0", 20)), ValueRule::date_time, "2023-05-01 12:34:56"},
      {ascii_value("2023:05:01 12:34:56.123+09:00"), ValueRule::date_time, "2023-05-01 12:34:56"},
      {ascii_value("    :  :     :  :  "), ValueRule::date_time, "unknown"},
      {ascii_value(std::string(19, ' ')), ValueRule::date_time, "unknown"},
      {ascii_value("2023-05-01 12:34:56"), ValueRule::date_time, "\"2023-05-01 12:34:56\""},
      {short_value(0), ValueRule::focal_35mm, "unknown"},
      {short_value(35), ValueRule::focal_35mm, "35"},
      {short_value(255), ValueRule::metering_mode, "other"},
      {short_value(7), ValueRule::metering_mode, "[reserved metering mode 7]"},
      {rational_value({{1, 1}}), ValueRule::metering_mode, "[reserved metering mode 1/1]"},
      {short_value(8), ValueRule::exposure_program, "landscape mode"},
      {short_value(9), ValueRule::exposure_program, "[reserved exposure program 9]"},
      {short_value(1), ValueRule::white_balance, "manual white balance"},
      {short_value(2), ValueRule::white_balance, "[reserved white balance mode 2]"},
      {short_value(16), ValueRule::flash, "not fired, no return light detection function, suppressed"},
      {value(kByte, 1, "\xDF"), ValueRule::flash,
       "fired, return light detected, auto, red-eye reduction, unknown MSB bits"},
      {short_value(0x23), ValueRule::flash,
       "fired, return light status 1 (reserved), auto mode 0 (unknown), no function present"},
      {rational_value({{24, 1}, {70, 1}, {28, 10}, {28, 10}}), ValueRule::lens_specification, "24-70 mm, f/2.8-2.8"},
      {rational_value({{24, 1}, {70, 1}}), ValueRule::lens_specification, "24/1, 70/1"},
      {value(kShort, 2, le16(100) + le16(200)), ValueRule::plain, "100, 200"},
      {value(kLong, 1, le32(4000000000u)), ValueRule::plain, "4000000000"},
      {value(kUndefined, 4, "0230"), ValueRule::plain, "0x30323330"},
      {ascii_value(std::string("a\\b\0c\x01\0", 7)), ValueRule::plain, "\"a\\\\b\", \"c\\x01\""},
      {ascii_value(""), ValueRule::plain, ""},
  };
  // The expected text is added to the message so that a failure shows which case of the table it
  // belongs to.
  for (const auto& c : cases) EXPECT_EQ(value_text(c.value, c.rule), c.text) << c.text;
}

// The shell returns 0 only if exiftool was found and ran, so a machine without it skips the test
// below instead of failing.
bool has_exiftool() { return std::system("exiftool -ver >/dev/null 2>&1") == 0; }

TEST(ExifRows, ReadsWhatExiftoolWritesIntoJpegAndPng) {
  if (!has_exiftool()) GTEST_SKIP() << "exiftool is not installed";
  testing::TempDir dir;
  const std::string jpeg = dir.write("cam.jpg", fixtures::make_jpeg(16, 16));
  // The `#` behind MeteringMode makes exiftool take 7 as the raw number instead of looking for a
  // mode of that name. "100 200" writes two ISO values into one field, which come back as "100,
  // 200".
  const std::string command = "exiftool -q -overwrite_original -Make=Canon '-Model=Canon EOS R5' -ExposureTime=1/250 "
                              "-FNumber=5.6 '-ISO=100 200' -FocalLength=50 -ExposureCompensation=-0.3333333333333333 "
                              "'-DateTimeOriginal=2023:05:01 12:34:56' -MeteringMode#=7 '" + jpeg + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  auto rows = read_exif_rows(jpeg);
  ASSERT_TRUE(rows.ok()) << rows.error();
  const Rows expected = {
      {"メーカー", "\"Canon\""}, {"モデル", "\"Canon EOS R5\""}, {"撮影日時", "2023-05-01 12:34:56"},
      {"シャッター速度", "1/250 s"}, {"絞り値", "f/5.6"}, {"ISO", "100, 200"}, {"焦点距離", "50 mm"},
      {"測光モード", "[reserved metering mode 7]"},
  };
  Rows got = rows_of(*rows);
  // exiftool stores the bias as its own rational; only its presence is ours to check.
  std::erase_if(got, [](const auto& row) { return row.first == "露出補正"; });
  // The comparison is exact, so a row from any other tag that exiftool put into the block would
  // fail it.
  EXPECT_EQ(got, expected);

  // A 1x1 PNG; exiftool stores the block in an eXIf chunk.
  const std::string png = dir.write("cam.png", std::string("\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08\x02\x00\x00\x00\x90\x77\x53\xde\x00\x00\x00\x0c\x49\x44\x41\x54\x78\x9c\x63\x60\x60\x60\x00\x00\x00\x04\x00\x01\xf6\x17\x38\x55\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82", 69));
  ASSERT_EQ(std::system(("exiftool -q -overwrite_original -Make=Canon -ISO=800 '" + png + "'").c_str()), 0);
  auto png_rows = read_exif_rows(png);
  ASSERT_TRUE(png_rows.ok()) << png_rows.error();
  EXPECT_EQ(rows_of(*png_rows), (Rows{{"メーカー", "\"Canon\""}, {"ISO", "800"}}));
}

// ---- the index ----

Json summary(std::string camera, std::string lens, std::string focal, std::string iso, std::string taken) {
  // All five keys are there in every summary; a detail the file lacks is an empty string, not a
  // missing key.
  return Json{{"camera", camera}, {"lens", lens}, {"focalLength", focal}, {"iso", iso}, {"takenAt", taken}};
}

TEST(ExifIndex, SummarisesEachReadableFileAndLeavesTheOthersOut) {
  testing::TempDir dir;
  const std::string camera = dir.write("camera.tif", camera_tiff());
  const std::string canon = dir.write(
      "canon.tif", fixtures::tiff_file(true, {ascii(0x010F, std::string("Canon\0", 6)), ascii(0x0110, std::string("Canon EOS R5\0", 13))},
                                       {short_tag(0x8827, 400)}));
  // A Make of spaces only is left out of the camera name, so just the model remains. There is no
  // lens name either, so the lens text comes from the four-number specification: 24, 70, 28/10 and
  // 28/10.
  const std::string blank_make = dir.write(
      "fuji.tif", fixtures::tiff_file(true, {ascii(0x010F, std::string("   \0", 4)), ascii(0x0110, std::string("X100V\0", 6))},
                                      {tag(0xA432, kRational, 4, rationals({{24, 1}, {70, 1}, {28, 10}, {28, 10}}))}));
  // Here a lens name exists but holds only whitespace. It must count as absent, so that the
  // specification is used instead.
  const std::string blank_lens = dir.write(
      "lens.tif", fixtures::tiff_file(true, {short_tag(0x0131, 1)},
                                      {ascii(0xA434, std::string(" \t \0", 4)),
                                       tag(0xA432, kRational, 4, rationals({{50, 1}, {50, 1}, {18, 10}, {18, 10}}))}));
  const std::string png = dir.write("plain.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\0IEND\xae\x42\x60\x82", 20));

  // The PNG without EXIF and the missing file get no key and do not stop the others. `canon` is
  // passed twice and still gives one entry, as the result is keyed by path.
  Json index = read_exif_summary({camera, canon, blank_make, blank_lens, png, dir.at("missing.jpg"), canon});
  Json expected = Json::object();
  expected[camera] = summary("\"NIKON CORPORATION\" \"NIKON Z 6_2\"", "\"NIKKOR Z 24-70mm f/4 S\"", "50 mm", "100",
                             "2023-05-01 12:34:56");
  expected[canon] = summary("\"Canon\" \"Canon EOS R5\"", "", "", "400", "");
  expected[blank_make] = summary("\"X100V\"", "24-70 mm, f/2.8-2.8", "", "", "");
  expected[blank_lens] = summary("", "50-50 mm, f/1.8-1.8", "", "", "");
  EXPECT_EQ(index, expected);
  // No paths give an empty object, not null.
  EXPECT_EQ(to_json_text(read_exif_summary({})), "{}");
}

}  // namespace
}  // namespace quorvel::browser

namespace quorvel::app {
namespace {

using Fixture = testing::BrowserCommands;

TEST(ExifCommands, ReadExifAndReadExifIndexReplyThroughTheRegistry) {
  Fixture f;
  testing::TempDir dir;
  // `browser::ascii` sits in an unnamed namespace above and can be reached through `browser`
  // because this is the same translation unit.
  const std::string file = dir.write("a.tif", fixtures::tiff_file(true, {browser::ascii(0x010F, std::string("Canon\0", 6))}));

  auto rows = call_command(f.registry, "read_exif", {{"imagePath", file}});
  ASSERT_TRUE(rows.ok()) << rows.error();
  EXPECT_EQ(to_json_text(*rows), "[{\"label\":\"メーカー\",\"value\":\"\\\"Canon\\\"\"}]");
  auto failed = call_command(f.registry, "read_exif", {{"imagePath", dir.at("none.jpg")}});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "No such file or directory (os error 2)");

  // The missing file made `read_exif` fail above, but in the index it is simply left out and the
  // call succeeds.
  auto index = call_command(f.registry, "read_exif_index", {{"paths", Json::array({file, dir.at("none.jpg")})}});
  ASSERT_TRUE(index.ok()) << index.error();
  EXPECT_EQ(to_json_text(*index), "{\"" + file +
                                      "\":{\"camera\":\"\\\"Canon\\\"\",\"lens\":\"\",\"focalLength\":\"\",\"iso\":\"\","
                                      "\"takenAt\":\"\"}}");
  // A string in place of the array of paths must be refused with an error.
  auto bad = call_command(f.registry, "read_exif_index", {{"paths", "x"}});
  EXPECT_FALSE(bad.ok());
}

}  // namespace
}  // namespace quorvel::app
