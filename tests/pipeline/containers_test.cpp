// The container editor and the EXIF reader and writer.

#include <gtest/gtest.h>

#include "fixtures/fixtures.h"
#include "container/containers.h"
#include "container/exif.h"
#include "container/exif_orientation.h"
#include "container/jpeg_walk.h"
#include "container/tiff_walk.h"
#include "pipeline/codecs/webp_codec.h"
#include "pipeline_support.h"

namespace quorvel::pipeline {
namespace {

using pipeline_testing::have_tool;
using pipeline_testing::run;

TEST(Containers, UnchangedFilesComeBackByteForByte) {
  for (const auto& [name, bytes] : fixtures::every_format()) {
    const std::string ext = name.substr(name.rfind('.') + 1);
    if (ext == "jpg" || ext == "jpeg") {
      auto file = JpegFile::parse(bytes);
      ASSERT_TRUE(file.ok()) << name << ": " << file.error();
      EXPECT_EQ(*file->serialize(), bytes) << name;
    } else if (ext == "png") {
      auto file = PngFile::parse(bytes);
      ASSERT_TRUE(file.ok()) << name << ": " << file.error();
      EXPECT_EQ(file->serialize(), bytes) << name;
    } else if (ext == "webp") {
      auto file = WebpFile::parse(bytes);
      ASSERT_TRUE(file.ok()) << name << ": " << file.error();
      EXPECT_EQ(file->serialize(), bytes) << name;
    }
  }
  // Fill bytes before a marker and a trailer after the image survive too.
  std::string jpeg = fixtures::make_jpeg({});
  jpeg.insert(2, "\xFF\xFF");
  jpeg += "trailing bytes";
  auto file = JpegFile::parse(jpeg);
  ASSERT_TRUE(file.ok()) << file.error();
  EXPECT_EQ(*file->serialize(), jpeg);
}

TEST(Containers, JpegIccProfileSplitOverSegmentsJoinsAndSplitsAgain) {
  const std::string big = fixtures::icc_profile(150000);
  ASSERT_GT(big.size(), 2u * 65519);
  auto file = JpegFile::parse(fixtures::make_jpeg({.icc = big}));
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file->icc_profile(), big);

  auto plain = JpegFile::parse(fixtures::make_jpeg({.orientation = 3}));
  ASSERT_TRUE(plain.ok());
  EXPECT_FALSE(plain->icc_profile().has_value());
  ASSERT_TRUE(plain->set_icc_profile(big).ok());
  const std::string written = *plain->serialize();
  auto reread = JpegFile::parse(written);
  ASSERT_TRUE(reread.ok());
  EXPECT_EQ(reread->icc_profile(), big);
  // The EXIF segment stays in front of the profile.
  EXPECT_EQ(reread->segments()[1].marker, 0xE1);
  EXPECT_EQ(reread->segments()[2].marker, 0xE2);
  if (have_tool("exiftool")) {
    const std::string path = ::testing::TempDir() + "/icc-" + std::to_string(::getpid()) + ".jpg";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(written.data(), 1, written.size(), f);
    std::fclose(f);
    auto description = run("exiftool -s3 -ICC_Profile:ProfileDescription " + path);
    std::remove(path.c_str());
    ASSERT_TRUE(description.has_value());
    EXPECT_EQ(description->substr(0, 18), "Fixture Display P3");
  }
}

// The one splitter of every JPEG writer: a count byte cannot tell more than
// 255 pieces, so a larger profile is refused rather than written with a wrong count.
TEST(Containers, AProfileTooLargeForTheCountByteIsRefused) {
  const std::size_t piece = 65519;
  auto largest = icc_profile_segments(std::string(255 * piece, 'p'));
  ASSERT_TRUE(largest.ok());
  EXPECT_EQ(largest->size(), 255u);
  EXPECT_EQ(static_cast<std::uint8_t>(largest->back().contents[13]), 255);
  auto too_large = icc_profile_segments(std::string(255 * piece + 1, 'p'));
  ASSERT_FALSE(too_large.ok());
  EXPECT_EQ(too_large.error(), "invalid JPEG: ICC profile too large");
}

// One JPEG segment walk for every reader, each by its rule. The same damaged
// files under the editor's, the EXIF library's and the AF point's rule:
// "exif N" (the TIFF data found, N bytes), "none", or the damage text.
std::string segment(std::uint8_t marker, const std::string& contents) {
  const std::size_t length = contents.size() + 2;
  return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)} +
         contents;
}

TEST(JpegWalk, EveryReaderWalksTheSameFilesByItsOwnRule) {
  const std::string soi("\xFF\xD8", 2), sos = segment(0xDA, std::string(10, '\0')) + "scan data\xFF\xD9";
  const std::string app0 = segment(0xE0, std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14));
  const std::string exif = segment(0xE1, std::string("Exif\0\0II*\0\x08\0\0\0", 14));
  const std::string big = segment(0xFE, std::string(65533, 'c'));
  std::string far;  // the EXIF segment after 655,350 bytes of comments
  for (int i = 0; i < 10; ++i) far += big;
  struct Case {
    const char* what;
    std::string file;
    const char* editor;
    const char* library;
    const char* af_point;
  };
  const char* kCut = "invalid JPEG: segment runs past the end of the data";
  const char* kNoScan = "invalid JPEG: no start of scan";
  const Case cases[] = {
      {"a camera JPEG", soi + app0 + exif + sos, "exif 8", "exif 8", "exif 8"},
      {"junk between segments", soi + app0 + "junk" + exif + sos, "invalid JPEG: a marker does not start with FF",
       "exif 8", "invalid JPEG: a marker does not start with FF"},
      {"fill bytes before a marker", soi + "\xFF\xFF" + exif + sos, "exif 8", "exif 8",
       "invalid JPEG: segment runs past the end of the data"},
      {"a restart marker", soi + "\xFF\xD0" + exif + sos, "exif 8", "exif 8", kCut},
      // The AF point reads an EOI as a segment with a length.
      {"EXIF after an end of image", soi + app0 + std::string("\xFF\xD9\x00\x02", 4) + exif + sos, "none", "none",
       "exif 8"},
      {"EXIF after the scan", soi + app0 + sos + exif, "none", "none", "none"},
      {"a cut EXIF segment", soi + app0 + exif.substr(0, 12), kCut, kCut, kCut},
      {"a cut EXIF signature", soi + app0 + exif.substr(0, 7), kCut, kCut, kCut},
      {"a cut comment", soi + app0 + segment(0xFE, "comment").substr(0, 6), kCut, "none", kCut},
      {"no scan", soi + app0, kNoScan, "none", kNoScan},
      {"one byte other than FF at the end", soi + app0 + "x", "invalid JPEG: data ends inside a marker", "none",
       "invalid JPEG: data ends inside a marker"},
      {"fill bytes at the end", soi + app0 + "\xFF\xFF", "invalid JPEG: data ends inside a marker", "none",
       "invalid JPEG: data ends inside a segment length"},
      {"a second start of image", soi + app0 + soi + exif + sos, "invalid JPEG: unexpected marker", "none", kCut},
      {"a stray marker", soi + std::string("\xFF\x00\x00\x04zz", 6) + exif + sos, "invalid JPEG: unexpected marker",
       "exif 8", "exif 8"},
      {"a length below 2", soi + std::string("\xFF\xE0\x00\x01", 4) + exif + sos,
       "invalid JPEG: segment length below 2", "invalid JPEG: segment length below 2",
       "invalid JPEG: segment length below 2"},
      {"a cut length", soi + std::string("\xFF\xE0\x00", 3), "invalid JPEG: data ends inside a segment length",
       "invalid JPEG: data ends inside a segment length", "invalid JPEG: data ends inside a segment length"},
      {"EXIF beyond the AF point's head", soi + far + exif + sos, "exif 8", "exif 8", kCut},
      {"an empty EXIF block", soi + segment(0xE1, std::string("Exif\0\0", 6)) + sos, "exif 0", "exif 0", "exif 0"},
      {"no start of image", app0 + exif + sos, "invalid JPEG: missing start of image",
       "invalid JPEG: missing start of image", "invalid JPEG: missing start of image"},
  };
  auto answer = [](const std::string& file, const JpegWalkRule& rule) -> std::string {
    MemoryTiff bytes(file);
    const auto found = find_jpeg_exif(bytes, rule);
    if (!found) return found.error();
    return *found ? "exif " + std::to_string((*found)->size) : "none";
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answer(c.file, kEditorWalk), c.editor) << c.what << ", editor";
    EXPECT_EQ(answer(c.file, kExifLibraryWalk), c.library) << c.what << ", EXIF library";
    EXPECT_EQ(answer(c.file, kAfPointWalk), c.af_point) << c.what << ", AF point";
    // The editor's segment list fails where its walk does.
    const auto parsed = JpegFile::parse_headers(c.file);
    const std::string editor = c.editor;
    if (editor.starts_with("invalid JPEG")) {
      EXPECT_EQ(parsed.ok() ? "parsed" : parsed.error(), editor) << c.what;
    } else {
      ASSERT_TRUE(parsed.ok()) << c.what << ": " << parsed.error();
      EXPECT_EQ(parsed->exif().has_value(), editor != "none") << c.what;
    }
  }
}

// One reader of the ICC segments: joined in sequence order when they are
// numbered 1 to n, each with the count n; anything else is damage, which
// the shown roads take as no profile and the export as its failure.
TEST(Containers, IccSegmentsAreJoinedByOneRuleEitherDamageRuleOnTop) {
  auto chunk = [](int sequence, int count, const std::string& payload) {
    return segment(0xE2, std::string("ICC_PROFILE\0", 12) + static_cast<char>(sequence) + static_cast<char>(count) +
                             payload);
  };
  const std::string soi("\xFF\xD8", 2), sos = segment(0xDA, std::string(10, '\0'));
  struct Case {
    const char* what;
    std::string segments;
    std::optional<std::string> profile;  // under either rule
    const char* failure;                 // when damaged: the export's text
  };
  const Case cases[] = {
      {"no profile", "", std::nullopt, nullptr},
      {"two chunks", chunk(1, 2, "ab") + chunk(2, 2, "cd"), "abcd", nullptr},
      {"stored 2, 1", chunk(2, 2, "cd") + chunk(1, 2, "ab"), "abcd", nullptr},
      {"a gap", chunk(1, 2, "ab") + chunk(3, 2, "cd"), std::nullopt, kIccChunksDamaged},
      {"a chunk twice", chunk(1, 1, "ab") + chunk(1, 1, "cd"), std::nullopt, kIccChunksDamaged},
      {"counts that differ", chunk(1, 3, "ab") + chunk(2, 2, "cd"), std::nullopt, kIccChunksDamaged},
      {"a count of 0", chunk(1, 0, "ab"), std::nullopt, kIccChunksDamaged},
      {"a header without its numbers", chunk(1, 1, "ab") + segment(0xE2, std::string("ICC_PROFILE\0\1", 13)),
       std::nullopt, kIccHeaderDamaged},
      {"another APP2 segment", chunk(1, 1, "ab") + segment(0xE2, "MPF\0data"), "ab", nullptr},
  };
  for (const auto& c : cases) {
    const auto file = JpegFile::parse_headers(soi + c.segments + sos);
    ASSERT_TRUE(file.ok()) << c.what;
    EXPECT_EQ(file->icc_profile(), c.profile) << c.what << ", shown";
    const auto exported = file->read_icc_profile(DamagedProfile::fails);
    if (c.failure) {
      EXPECT_EQ(exported.ok() ? "read" : exported.error(), c.failure) << c.what;
    } else {
      ASSERT_TRUE(exported.ok()) << c.what << ": " << exported.error();
      EXPECT_EQ(*exported, c.profile) << c.what;
    }
  }
}

TEST(Containers, JpegFrameAndExif) {
  auto cmyk = JpegFile::parse(fixtures::make_jpeg({.colour = fixtures::JpegSpec::cmyk}));
  ASSERT_TRUE(cmyk.ok());
  EXPECT_EQ(cmyk->frame_components(), 4);
  auto rgb = JpegFile::parse(fixtures::make_jpeg({.orientation = 8}));
  ASSERT_TRUE(rgb.ok());
  EXPECT_EQ(rgb->frame_components(), 3);
  ASSERT_TRUE(rgb->exif().has_value());
  EXPECT_EQ(*rgb->exif(), fixtures::exif_block(8));
  rgb->remove_exif();
  EXPECT_FALSE(rgb->exif().has_value());
}

TEST(Containers, PngProfileAndExifChunks) {
  const std::string icc = fixtures::icc_profile();
  auto file = PngFile::parse(fixtures::make_png({.icc = icc, .exif_orientation = 6}));
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file->icc_profile(), icc);
  ASSERT_TRUE(file->exif().has_value());
  EXPECT_EQ(*file->exif(), fixtures::exif_block(6));

  auto plain = PngFile::parse(fixtures::make_png({}));
  ASSERT_TRUE(plain.ok());
  ASSERT_TRUE(plain->set_icc_profile(icc).ok());
  EXPECT_EQ(plain->chunks()[1].type, "iCCP");
  auto reread = PngFile::parse(plain->serialize());
  ASSERT_TRUE(reread.ok());
  EXPECT_EQ(reread->icc_profile(), icc);
}

TEST(Containers, WebpProfileIsReadAndAddedWithAnExtendedHeader) {
  const std::string icc = fixtures::icc_profile();
  auto with = WebpFile::parse(fixtures::make_webp({.icc = icc}));
  ASSERT_TRUE(with.ok());
  EXPECT_EQ(with->icc_profile(), icc);

  for (bool lossless : {false, true}) {
    auto plain = WebpFile::parse(fixtures::make_webp({.lossless = lossless}));
    ASSERT_TRUE(plain.ok());
    EXPECT_FALSE(plain->icc_profile().has_value());
    ASSERT_TRUE(plain->set_icc_profile(icc).ok());
    const std::string written = plain->serialize();
    auto reread = WebpFile::parse(written);
    ASSERT_TRUE(reread.ok());
    EXPECT_EQ(reread->icc_profile(), icc);
    EXPECT_EQ(reread->chunks()[0].fourcc, "VP8X");
    auto decoded = decode_webp(written);
    EXPECT_TRUE(decoded.ok()) << lossless;
    EXPECT_EQ(decoded->width(), 64u);
  }
}

TEST(Containers, DamagedStructuresAreErrors) {
  const std::string jpeg = fixtures::make_jpeg({.orientation = 6});
  EXPECT_FALSE(JpegFile::parse(fixtures::truncated(jpeg, 30)).ok());
  EXPECT_FALSE(JpegFile::parse("not a jpeg").ok());
  std::string long_segment = jpeg;
  long_segment[4] = '\x7F';  // the first segment now claims 32 KiB
  EXPECT_FALSE(JpegFile::parse(long_segment).ok());

  const std::string png = fixtures::make_png({});
  EXPECT_FALSE(PngFile::parse(fixtures::truncated(png, 20)).ok());
  std::string bad_chunk = png;
  bad_chunk[8] = '\x7F';  // IHDR length
  EXPECT_FALSE(PngFile::parse(bad_chunk).ok());

  std::string webp = fixtures::make_webp({});
  EXPECT_FALSE(WebpFile::parse(fixtures::truncated(webp, webp.size() - 3)).ok());
}

// One directory of every kind of entry the readers meet: an inline SHORT, a
// LONG pair behind an offset, a type TIFF does not define and a value that
// points past the end of the data.
std::string walk_fixture(bool big) {
  auto n16 = [big](std::uint32_t v) {
    return big ? std::string{char(v >> 8), char(v)} : std::string{char(v), char(v >> 8)};
  };
  auto n32 = [&](std::uint32_t v) { return big ? n16(v >> 16) + n16(v & 0xFFFF) : n16(v & 0xFFFF) + n16(v >> 16); };
  auto entry = [&](std::uint32_t tag, std::uint32_t type, std::uint32_t count, std::string value) {
    return n16(tag) + n16(type) + n32(count) + value;
  };
  std::string t = big ? std::string("MM\0*", 4) : std::string("II*\0", 4);
  t += n32(8) + n16(4);
  t += entry(0x0100, kShort, 1, n16(7) + n16(0));
  t += entry(0x0101, kLong, 2, n32(8 + 2 + 4 * 12 + 4));
  t += entry(0x0102, 99, 3, "abc" + std::string(1, '\0'));
  t += entry(0x0103, kByte, 100, n32(4096));
  t += n32(0) + n32(5) + n32(6);
  return t;
}

TEST(TiffWalk, EntriesAndWhereTheirValuesLie) {
  for (const bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    const std::string data = walk_fixture(big);
    MemoryTiff bytes(data);
    const auto walk = TiffWalk::from_header(bytes, true);
    ASSERT_TRUE(walk);
    EXPECT_EQ(walk->big_endian(), big);
    EXPECT_EQ(walk->entry_count(8), 4u);

    struct Case {
      std::uint16_t tag;
      UnknownTypeSize unknown;
      std::optional<std::uint64_t> at, size;
    };
    const Case cases[] = {
        {0x0100, UnknownTypeSize::unknown, 10 + 8, 2},       // in the entry
        {0x0101, UnknownTypeSize::unknown, 62, 8},           // behind its offset
        {0x0102, UnknownTypeSize::unknown, {}, {}},          // a type of unknown size
        {0x0102, UnknownTypeSize::one_byte, 34 + 8, 3},      // ... counted a byte an element
        {0x0103, UnknownTypeSize::one_byte, {}, {}},         // outside the data
    };
    for (const auto& c : cases) {
      const auto e = walk->find(8, c.tag);
      ASSERT_TRUE(e) << c.tag;
      const auto span = walk->value_span(*e, c.unknown);
      EXPECT_EQ(span ? std::optional<std::uint64_t>(span->at) : std::nullopt, c.at) << c.tag;
      EXPECT_EQ(span ? std::optional<std::uint64_t>(span->size) : std::nullopt, c.size) << c.tag;
    }
    EXPECT_EQ(walk->u32(62), 5u);
    EXPECT_FALSE(walk->find(8, 0x0200));
    // A directory that claims more entries than the data holds ends the search.
    std::string cut = data.substr(0, 8 + 2 + 2 * 12);
    MemoryTiff cut_bytes(cut);
    const TiffWalk cut_walk(cut_bytes, big);
    EXPECT_TRUE(cut_walk.find(8, 0x0101));
    EXPECT_FALSE(cut_walk.find(8, 0x0102));
    EXPECT_FALSE(cut_walk.entry_count(cut.size() - 1));
  }
  std::string no_magic("II\x2B\0\x08\0\0\0", 8);
  MemoryTiff no_magic_bytes(no_magic);
  EXPECT_FALSE(TiffWalk::from_header(no_magic_bytes, true));
  EXPECT_TRUE(TiffWalk::from_header(no_magic_bytes, false));
}

TEST(Exif, ReadsBigEndianDataAndWritesItBackLittleEndian) {
  auto exif = parse_exif(fixtures::exif_block(6));
  ASSERT_TRUE(exif.ok()) << exif.error();
  EXPECT_EQ(orientation_field(*exif, kShownOrientation), 6u);
  const ExifField* make = exif->find(ExifIfd::primary, 0x010F);
  ASSERT_NE(make, nullptr);
  EXPECT_EQ(make->value, std::string("Quorvel\0", 8));

  auto written = write_exif(*exif);
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(written->substr(0, 4), std::string("II*\0", 4));
  auto reread = parse_exif(*written);
  ASSERT_TRUE(reread.ok());
  EXPECT_EQ(orientation_field(*reread, kShownOrientation), 6u);
  ASSERT_EQ(reread->fields.size(), exif->fields.size());
  for (std::size_t i = 0; i < exif->fields.size(); ++i) EXPECT_EQ(reread->fields[i].value, exif->fields[i].value);
}

TEST(Exif, SubDirectoriesAndTheThumbnailAreCarried) {
  Exif exif;
  exif.fields.push_back(short_field(ExifIfd::primary, kOrientationTag, 3));
  ExifField exposure{ExifIfd::exif, 0x829A, kRational, 1, std::string("\x01\0\0\0\x7D\0\0\0", 8)};
  exif.fields.push_back(exposure);
  ExifField latitude_ref{ExifIfd::gps, 0x0001, kAscii, 2, std::string("N\0", 2)};
  exif.fields.push_back(latitude_ref);
  ExifField interop{ExifIfd::interop, 0x0001, kAscii, 4, std::string("R98\0", 4)};
  exif.fields.push_back(interop);
  exif.fields.push_back(short_field(ExifIfd::thumbnail, 0x0103, 6));
  exif.thumbnail = fixtures::make_jpeg({.width = 16, .height = 16});
  auto written = write_exif(exif);
  ASSERT_TRUE(written.ok()) << written.error();
  auto reread = parse_exif(*written);
  ASSERT_TRUE(reread.ok()) << reread.error();
  EXPECT_EQ(orientation_field(*reread, kShownOrientation), 3u);
  ASSERT_NE(reread->find(ExifIfd::exif, 0x829A), nullptr);
  EXPECT_EQ(reread->find(ExifIfd::exif, 0x829A)->value, exposure.value);
  ASSERT_NE(reread->find(ExifIfd::gps, 0x0001), nullptr);
  ASSERT_NE(reread->find(ExifIfd::interop, 0x0001), nullptr);
  EXPECT_EQ(reread->thumbnail, exif.thumbnail);
  if (have_tool("exiftool")) {
    const std::string path = ::testing::TempDir() + "/exif-" + std::to_string(::getpid()) + ".jpg";
    auto jpeg = JpegFile::parse(fixtures::make_jpeg({}));
    ASSERT_TRUE(jpeg.ok());
    jpeg->segments().insert(jpeg->segments().begin() + 1, JpegFile::exif_segment(*written));
    const std::string bytes = *jpeg->serialize();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    auto text = run("exiftool -s -s -s -n -Orientation -ExposureTime -GPSLatitudeRef -InteropIndex " + path);
    std::remove(path.c_str());
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, "3\n0.008\nN\nR98\n");
  }
}

TEST(Exif, HostileDirectoriesEndWithoutLoopingOrReadingOutside) {
  // IFD0 whose next pointer points at itself, and an entry whose value lies
  // far beyond the data.
  std::string loop("II*\0\x08\0\0\0", 8);
  loop += std::string("\x02\0", 2);
  loop += std::string("\x12\x01\x03\0\x01\0\0\0\x06\0\0\0", 12);
  loop += std::string("\x0F\x01\x02\0\x40\0\0\0\xFF\xFF\xFF\x0F", 12);
  loop += std::string("\x08\0\0\0", 4);
  auto exif = parse_exif(loop);
  ASSERT_TRUE(exif.ok()) << exif.error();
  EXPECT_EQ(orientation_field(*exif, kShownOrientation), 6u);
  EXPECT_EQ(exif->find(ExifIfd::primary, 0x010F), nullptr);

  std::string huge_count("MM\0*\0\0\0\x08\xFF\xFF", 10);
  EXPECT_FALSE(parse_exif(huge_count).ok());
  EXPECT_FALSE(parse_exif("II*\0\xF0\xFF\xFF\xFF").ok());
  EXPECT_FALSE(parse_exif("XX").ok());
}

TEST(Exif, OrientationFromEveryContainer) {
  EXPECT_EQ(*orientation_of_container(fixtures::make_jpeg({.orientation = 6}), kShownOrientation), 6u);
  EXPECT_EQ(*orientation_of_container(fixtures::make_jpeg({}), kShownOrientation), 1u);
  EXPECT_EQ(*orientation_of_container(fixtures::make_png({.exif_orientation = 8}), kShownOrientation), 8u);
  EXPECT_EQ(*orientation_of_container(fixtures::make_webp({.exif_orientation = 3}), kShownOrientation), 3u);
  EXPECT_EQ(*orientation_of_container(fixtures::make_heic({.exif_orientation = 6}), kShownOrientation), 6u);
  EXPECT_EQ(*orientation_of_container(fixtures::make_tiff({.orientation = 5}), kShownOrientation), 5u);
  EXPECT_EQ(*orientation_of_container("garbage", kShownOrientation), 1u);
}

}  // namespace
}  // namespace quorvel::pipeline
