// The export's file writers and readers: the encoders, the EXIF rewrite of a
// carried EXIF block, and the colour reader that decides the JPEG road.

#include <gtest/gtest.h>

#include <lcms2.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <ctime>
#include <thread>

#include "core/file_ops.h"
#include "fixtures/fixtures.h"
#include "pipeline/colour/color_profiles.h"
#include "pipeline/colour/jpeg_color.h"
#include "container/containers.h"
#include "pipeline/export/encoders.h"
#include "pipeline/export/export_jpeg.h"
#include "pipeline/export/export_source.h"
#include "pipeline/codecs/jpeg_codec.h"
#include "pipeline/codecs/png_codec.h"
#include "pipeline/codecs/tiff_codec.h"
#include "pipeline/codecs/webp_codec.h"
#include "pipeline_support.h"
#include "support/temp_dir.h"

namespace quorvel::pipeline {
namespace {

using pipeline_testing::have_tool;
using pipeline_testing::run;
using testing::read_all;

// Fills the raster with a repeatable pattern that varies from byte to byte, whatever the sample
// type: byte 8 is 37, and byte 100 is 3700 >> 3 = 462, cut to 206. Sixteen-bit samples are simply
// two neighbouring pattern bytes, and an alpha channel gets the pattern too.
Raster filled(std::uint32_t w, std::uint32_t h, Channels channels, Sample sample) {
  Raster r = *Raster::allocate(w, h, channels, sample);
  for (std::size_t i = 0; i < r.size_bytes(); ++i) r.data()[i] = static_cast<std::uint8_t>((i * 37) >> 3);
  return r;
}

// Copies four bytes in the host's own order, which matches the file's order on a little-endian
// machine. The copy avoids an unaligned read. The caller must make sure that four bytes exist at
// the offset.
std::uint32_t le32(const std::string& s, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}

// The value of a one-value LONG or SHORT entry of our TIFF's only directory.
std::optional<std::uint32_t> tiff_entry(const std::string& file, std::uint16_t tag) {
  // Bytes 4 to 7 of the TIFF header hold the offset of the first directory.
  const std::uint32_t ifd = le32(file, 4);
  std::uint16_t count;
  std::memcpy(&count, file.data() + ifd, 2);
  for (std::uint16_t i = 0; i < count; ++i) {
    // A directory is a two-byte count followed by entries of twelve bytes: tag at 0, type at 2,
    // count at 4, value at 8. Entry 3 therefore starts 38 bytes into the directory.
    const std::size_t e = ifd + 2 + 12 * i;
    std::uint16_t t, type;
    std::memcpy(&t, file.data() + e, 2);
    std::memcpy(&type, file.data() + e + 2, 2);
    if (t != tag) continue;
    // A SHORT fills only the first two bytes of the four-byte value field, so reading all four
    // would also take in the padding.
    if (type == 3) {
      std::uint16_t v;
      std::memcpy(&v, file.data() + e + 8, 2);
      return v;
    }
    if (le32(file, e + 4) != 1) return le32(file, e + 4);  // the count of an array
    return le32(file, e + 8);
  }
  return std::nullopt;
}

// A row of 6000 RGB pixels is 18000 bytes, and a million bytes is 55.6 rows, rounded up to 56, so
// 4000 rows need 72 strips. At sixteen bits a row is 36000 bytes, which gives 28 rows and 143
// strips.
TEST(ExportEncoders, TiffStripsHoldAboutAMillionBytes) {
  testing::TempDir dir;
  const Raster image = filled(6000, 4000, Channels::rgb, Sample::u8);
  struct Case {
    bool sixteen;
    std::uint32_t rows_per_strip, strips;
  } cases[] = {{false, 56, 72}, {true, 28, 143}};
  for (const auto& c : cases) {
    const std::string target = dir.at(c.sixteen ? "big16.tif" : "big8.tif");
    ASSERT_TRUE(write_tiff(image, target, c.sixteen, std::nullopt).ok());
    const std::string file = read_all(target);
    EXPECT_EQ(file.substr(0, 4), std::string("II*\0", 4));
    EXPECT_EQ(tiff_entry(file, 278), c.rows_per_strip);
    EXPECT_EQ(tiff_entry(file, 273), c.strips);  // strip count of the offsets array
    EXPECT_EQ(tiff_entry(file, 277), 3u);
    // Tag 34675 holds the ICC profile. Without a profile the entry must be absent, not present and
    // empty.
    EXPECT_FALSE(tiff_entry(file, 34675));
  }
}

TEST(ExportEncoders, TiffCarriesTheProfileAndReadsBackInOtherTools) {
  testing::TempDir dir;
  const std::string profile = fixtures::icc_profile();
  const std::string target = dir.at("p.tif");
  // The raster has eight bits while the file is asked for sixteen, so the writer has to widen the
  // samples. The depth comes from the argument, not from the image.
  ASSERT_TRUE(write_tiff(filled(33, 21, Channels::rgb, Sample::u8), target, true, profile).ok());
  EXPECT_FALSE(testing::exists(dir.at("p.tmp")));
  const TiffDirectory d = *read_tiff_directory(read_all(target));
  EXPECT_EQ(d.width, 33u);
  EXPECT_EQ(d.bits_per_sample, 16);
  EXPECT_EQ(d.icc, profile);
  if (have_tool("tiffinfo")) {
    auto info = run("tiffinfo " + target + " 2>&1");
    ASSERT_TRUE(info);
    EXPECT_NE(info->find("Bits/Sample: 16"), std::string::npos) << *info;
    EXPECT_NE(info->find("ICC Profile"), std::string::npos) << *info;
  }
}

TEST(ExportEncoders, JpegQualityIsClampedAndPngKeepsDepth) {
  testing::TempDir dir;
  const Raster image = filled(40, 30, Channels::rgb, Sample::u16);
  auto write = [&](ExportFormat f, std::uint8_t q, const char* name) {
    const std::string target = dir.at(name);
    // This is an EXPECT because the lambda returns a value, and a failing ASSERT would need a
    // plain return.
    EXPECT_TRUE(encode_to_file(image, target, f, q).ok());
    return read_all(target);
  };
  // Out-of-range qualities take the nearest limit: 0 gives the same bytes as 1, and 255 the same
  // as 100. Comparing whole files also requires that nothing in the output changes from run to
  // run.
  EXPECT_EQ(write(ExportFormat::jpeg, 0, "q0.jpg"), write(ExportFormat::jpeg, 1, "q1.jpg"));
  EXPECT_EQ(write(ExportFormat::jpeg, 100, "q100.jpg"), write(ExportFormat::jpeg, 255, "q255.jpg"));
  const Raster png = *decode_png(write(ExportFormat::png, 90, "deep.png"));
  EXPECT_EQ(png.sample(), Sample::u16);
  // The same sixteen-bit raster comes back with eight bits here, while PNG kept its depth above.
  auto tiff8 = decode_tiff_memory(write(ExportFormat::tiff8, 90, "t8.tif"));
  ASSERT_TRUE(tiff8.ok()) << tiff8.error();
  EXPECT_EQ(tiff8->raster.sample(), Sample::u8);
}

TEST(ExportEncoders, WebpIsLosslessAndRefusesDeepImages) {
  testing::TempDir dir;
  const Raster rgba = filled(20, 10, Channels::rgba, Sample::u8);
  const std::string target = dir.at("a.webp");
  ASSERT_TRUE(encode_to_file(rgba, target, ExportFormat::webp, 1).ok());
  const Raster back = *decode_webp(read_all(target));
  ASSERT_EQ(back.channels(), Channels::rgba);
  // The bytes must match even where alpha is 0. In this pattern pixel 110 has alpha 0 over a red
  // of 243, so an encoder that clears the colour under transparent pixels would fail.
  EXPECT_EQ(std::memcmp(back.data(), rgba.data(), rgba.size_bytes()), 0);
  if (have_tool("webpinfo")) {
    auto info = run("webpinfo " + target);
    ASSERT_TRUE(info);
    EXPECT_NE(info->find("Format: Lossless"), std::string::npos) << *info;
  }
  // Deep images are refused instead of being reduced to eight bits, and the refusal must not leave
  // an empty or partial file behind.
  auto deep = encode_to_file(filled(4, 4, Channels::rgb, Sample::u16), dir.at("d.webp"), ExportFormat::webp, 1);
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error(), "The WebP encoder does not support the color type Rgb16");
  EXPECT_FALSE(testing::exists(dir.at("d.webp")));
}

// Names a fixed temporary scheme would have taken: a user's own files.
TEST(ExportEncoders, TemporariesNeverTouchOtherFilesNorOutliveAFailure) {
  testing::TempDir dir;
  const std::string target = dir.write("old.png", "previous");
  dir.write("old.tmp", "mine");
  const Raster image = filled(4, 4, Channels::rgb, Sample::u8);
  const auto formats = {ExportFormat::png, ExportFormat::webp, ExportFormat::tiff8};
  {
    // Only the rename fails, so each encoder writes its whole temporary file first. That is the
    // case in which a leftover could remain beside the target.
    fs::ScopedFault fault([](fs::Op op, std::string_view) { return op == fs::Op::rename ? EIO : 0; });
    for (auto f : formats) {
      auto r = encode_to_file(image, target, f, 90);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), "Input/output error (os error 5)");
      EXPECT_EQ(read_all(target), "previous");
    }
  }
  EXPECT_EQ(run("ls -A " + dir.path()).value_or(""), "old.png\nold.tmp\n");
  // Without the fault every format replaces old.png, because the format comes from the argument
  // and not from the extension. The user's old.tmp must survive these successful writes as well.
  for (auto f : formats) ASSERT_TRUE(encode_to_file(image, target, f, 90).ok());
  EXPECT_EQ(read_all(dir.at("old.tmp")), "mine");
  EXPECT_EQ(run("ls -A " + dir.path()).value_or(""), "old.png\nold.tmp\n");
}

// --------------------------------------------------------------- EXIF rewrite

// A little- or big-endian EXIF payload: IFD0 with the given entries, then an
// Exif IFD and an interoperability IFD when they have entries.
struct Entry {
  std::uint16_t tag, type;
  // The value is a number, the offset of another directory, or four ASCII bytes packed in memory
  // order, depending on the type.
  std::uint32_t count, value;
};
// Directory offsets count from the byte-order mark, not from the Exif prefix, which is added only
// at the end. Interoperability entries need at least one Exif entry beside them, because the
// pointer to the Exif IFD is decided before the interoperability pointer is added.
std::string exif_payload(bool little, std::vector<Entry> ifd0, std::vector<Entry> exif_ifd = {},
                         std::vector<Entry> interop = {}) {
  std::string t(little ? "II" : "MM");
  auto p16 = [&](std::string& s, std::uint32_t v) {
    if (little) s += {char(v & 0xFF), char(v >> 8 & 0xFF)};
    else s += {char(v >> 8 & 0xFF), char(v & 0xFF)};
  };
  auto p32 = [&](std::string& s, std::uint32_t v) {
    if (little) { p16(s, v & 0xFFFF); p16(s, v >> 16); }
    else { p16(s, v >> 16); p16(s, v & 0xFFFF); }
  };
  p16(t, 42);
  p32(t, 8);
  auto size_of = [](const std::vector<Entry>& e) { return static_cast<std::uint32_t>(2 + 12 * e.size() + 4); };
  // The pointers are added with a value of 0 and stay last in their lists, so back() finds them
  // once the offsets are known. They must be in place before the sizes are taken, since each adds
  // twelve bytes.
  if (!exif_ifd.empty()) ifd0.push_back({34665, 4, 1, 0});
  if (!interop.empty()) exif_ifd.push_back({40965, 4, 1, 0});
  // With one given entry and the pointer, IFD0 takes 2 + 24 + 4 = 30 bytes, so the Exif IFD starts
  // at 8 + 30 = 38.
  const std::uint32_t exif_at = 8 + size_of(ifd0), interop_at = exif_at + size_of(exif_ifd);
  if (!exif_ifd.empty()) ifd0.back().value = exif_at;
  if (!interop.empty()) exif_ifd.back().value = interop_at;
  for (auto* list : {&ifd0, &exif_ifd, &interop}) {
    // IFD0 is written even when it is empty, because the header always points to it.
    if (list != &ifd0 && list->empty()) continue;
    p16(t, static_cast<std::uint32_t>(list->size()));
    for (const auto& e : *list) {
      p16(t, e.tag), p16(t, e.type), p32(t, e.count);
      // A single SHORT sits at the front of the value field in either byte order, so the padding
      // follows it. Text is copied as it stands, without swapping.
      if (e.type == 3 && e.count == 1) { p16(t, e.value); p16(t, 0); }
      else if (e.type == 2) t.append(reinterpret_cast<const char*>(&e.value), 4);
      else p32(t, e.value);
    }
    p32(t, 0);
  }
  return std::string("Exif\0\0", 6) + t;
}

// The rewrite works in place and keeps the length, the entry types and the byte order. Width and
// height become 4000 and 6000, orientation 6 becomes 1, and colour space 65535 becomes 1. The
// interoperability entry changes from R03 to R98, while tag 1 in IFD0 stays R03: the same number
// means something else in another directory.
TEST(ExportExif, SizesOrientationColourSpaceAndInteroperability) {
  std::uint32_t r03, r98;
  std::memcpy(&r03, "R03", 4);
  std::memcpy(&r98, "R98", 4);
  for (bool little : {true, false}) {
    const std::string payload = exif_payload(little, {{1, 2, 4, r03}, {256, 4, 1, 6000}, {257, 3, 1, 4000}, {274, 3, 1, 6}},
                                             {{40961, 3, 1, 65535}, {40962, 4, 1, 6000}, {40963, 3, 1, 4000}},
                                             {{1, 2, 4, r03}});
    auto rewritten = rewrite_exif_for_export(payload, 4000, 6000);
    ASSERT_TRUE(rewritten.ok()) << rewritten.error();
    ASSERT_EQ(rewritten->size(), payload.size());
    auto expected = exif_payload(little, {{1, 2, 4, r03}, {256, 4, 1, 4000}, {257, 3, 1, 6000}, {274, 3, 1, 1}},
                                 {{40961, 3, 1, 1}, {40962, 4, 1, 4000}, {40963, 3, 1, 6000}}, {{1, 2, 4, r98}});
    EXPECT_EQ(*rewritten, expected) << (little ? "II" : "MM");
  }
}

// Each block is damaged at one point. A pointer with offset 8 leads back to IFD0 and forms a loop.
// The cuts at 7 and 11 bytes into the first entry end inside its count and inside its value, which
// give different messages.
TEST(ExportExif, DamagedBlocksAreRefused) {
  struct Case {
    std::string payload;
    const char* message;
  } cases[] = {
      {exif_payload(true, {{274, 3, 2, 6}}), "Exifの画像情報の要素数が不正です。"},
      {exif_payload(true, {{274, 2, 1, 6}}), "Exifの画像情報の型が不正です。"},
      {exif_payload(true, {{34665, 4, 1, 8}}), "ExifのIFDが循環しています。"},
      {std::string("Exif\0\0XX", 8), "Exifのバイト順が不正です。"},
      {std::string("Exif\0\0II\x2b\0", 10), "ExifのTIFFヘッダーが不正です。"},
      {std::string("Exif\0\0II\x2a\0\x08\0", 12), "ExifのIFDが不正です。"},
      {exif_payload(true, {{274, 3, 1, 6}}).substr(0, 6 + 8 + 2 + 7), "Exifの要素数が不正です。"},
      {exif_payload(true, {{274, 3, 1, 6}}).substr(0, 6 + 8 + 2 + 11), "Exifの項目が途切れています。"},
  };
  for (const auto& c : cases) {
    auto r = rewrite_exif_for_export(c.payload, 10, 10);
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(r.error(), c.message);
  }
  // The width is stored as a SHORT, which ends at 65535, so 70000 must be refused and not cut down
  // to its low sixteen bits.
  auto wide = rewrite_exif_for_export(exif_payload(true, {{256, 3, 1, 100}}), 70000, 10);
  ASSERT_FALSE(wide.ok());
  EXPECT_EQ(wide.error(), "out of range integral type conversion attempted");
}

// ------------------------------------------------------------ source colour

std::string with_app2(std::string jpeg, std::vector<std::string> contents) {
  JpegFile file = *JpegFile::parse(jpeg);
  // Each segment goes in directly behind the first one, so the contents end up in the file in the
  // reverse of the order listed. The swapped case uses this: chunks 1 and 2 are stored as 2 and 1
  // and must still be joined by number.
  for (auto& c : contents) file.segments().insert(file.segments().begin() + 1, JpegSegment{0xE2, c});
  return *file.serialize();
}
std::string icc_chunk(int seq, int count, std::string_view payload) {
  // The length of 12 keeps the zero byte that ends the identifier. One byte for the chunk number
  // and one for the total follow, then the data.
  return std::string("ICC_PROFILE\0", 12) + char(seq) + char(count) + std::string(payload);
}

TEST(ExportSource, ColourOfEachContainer) {
  testing::TempDir dir;
  const std::string p3 = fixtures::icc_profile();
  const std::string half1 = p3.substr(0, 200), half2 = p3.substr(200);
  std::string grey_icc;
  {
    cmsToneCurve* g = cmsBuildGamma(nullptr, 2.2);
    cmsHPROFILE grey = cmsCreateGrayProfile(cmsD50_xyY(), g);
    // The profile keeps its own copy of the curve, so the curve can be freed at once.
    cmsFreeToneCurve(g);
    cmsUInt32Number n = 0;
    // The first call, without a buffer, only reports the size. The second fills the string, which
    // must have been resized by then.
    cmsSaveProfileToMem(grey, nullptr, &n);
    grey_icc.resize(n);
    cmsSaveProfileToMem(grey, grey_icc.data(), &n);
    cmsCloseProfile(grey);
  }
  const std::string plain = fixtures::make_jpeg({});
  JpegFile uncalibrated = *JpegFile::parse(plain);
  uncalibrated.segments().insert(uncalibrated.segments().begin() + 1,
                                 JpegSegment{0xE1, std::string("Exif\0\0", 6) +
                                                       exif_payload(true, {}, {{40961, 3, 1, 65535}}).substr(6)});
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> profile;  // expected profile ("" for none)
    // A message marks a case that must be refused, and the profile is then not looked at.
    const char* message = nullptr;
  } cases[] = {
      {"plain.jpg", plain, ""},
      {"p3.jpg", fixtures::make_jpeg({.icc = p3}), p3},
      {"swapped.jpg", with_app2(plain, {icc_chunk(1, 2, half1), icc_chunk(2, 2, half2)}), p3},
      {"gap.jpg", with_app2(plain, {icc_chunk(3, 2, half2), icc_chunk(1, 2, half1)}), {},
       "JPEGのICC分割データに欠落または重複があります。"},
      {"short.jpg", with_app2(plain, {std::string("ICC_PROFILE\0\1", 13)}), {}, "JPEGのICC分割ヘッダーが不正です。"},
      {"cmyk.jpg", fixtures::make_jpeg({.colour = fixtures::JpegSpec::cmyk}), {},
       "CMYK JPEGの高品質JPEG書き出しには対応していません。"},
      {"grey.jpg", fixtures::make_jpeg({.colour = fixtures::JpegSpec::grey, .icc = grey_icc}), {},
       "RGB以外のICCプロファイルには対応していません。"},
      {"uncal.jpg", *uncalibrated.serialize(), {}, "sRGB以外の色宣言がありますが、対応するICCを取得できません。"},
      {"plain.png", fixtures::make_png({}), ""},
      {"gama.png", fixtures::make_png({.gama = true}), ""},
      {"srgb.png", fixtures::make_png({.srgb = true}), ""},
      {"icc.png", fixtures::make_png({.icc = p3}), p3},
      {"icc.webp", fixtures::make_webp({.icc = p3}), p3},
      {"plain.tif", fixtures::make_tiff({}), ""},
      {"float.tif", fixtures::make_tiff({.sample = fixtures::TiffSpec::f32}), {},
       "浮動小数点・HDR TIFFの高品質JPEG書き出しには対応していません。"},
      {"a.avif", fixtures::make_avif({}), {}, "AVIFの色情報を正確に扱う高品質JPEG書き出しには対応していません。"},
      {"a.bmp", std::string("BM\0\0\0\0", 6), {}, "この画像形式の高品質JPEG書き出しには対応していません。"},
      {"junk.jpg", "hello", {}, "The image format could not be determined"},
      {"hdr.heic", fixtures::make_heic({.transfer = 16}), {}, "HDR HEIFの高品質JPEG書き出しには対応していません。"},
      {"bt2020.heic", fixtures::make_heic({.primaries = 9, .transfer = 14}), {},
       "このHEIFの色空間には高品質JPEG書き出しが未対応です（原色9・伝達14）。"},
  };
  for (const auto& c : cases) {
    auto r = source_icc_profile(dir.write(c.name, c.bytes));
    if (c.message) {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error(), c.message) << c.name;
    } else {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
      // An absent profile and an empty expected string compare as equal here, so plain sources
      // need no case of their own.
      EXPECT_EQ(r->value_or(""), *c.profile) << c.name;
    }
  }
  auto p3_heif = source_icc_profile(dir.write("p3.heic", fixtures::make_heic({.primaries = 12})));
  ASSERT_TRUE(p3_heif.ok()) << p3_heif.error();
  // Success and presence are separate answers: a source without a profile is also a success. This
  // profile is made by the program, so it is checked for validity and not against fixed bytes.
  ASSERT_TRUE(p3_heif->has_value());
  EXPECT_TRUE(validate_rgb_profile(**p3_heif).ok());
}

TEST(ExportSource, HeifDecodesToSixteenBits) {
  testing::TempDir dir;
  const std::string path = dir.write("photo.HEIC", fixtures::make_heic({.width = 16, .height = 8}));
  const Raster loaded = *load_export_source(*ExportSource::read(path));
  EXPECT_EQ(loaded.sample(), Sample::u16);
  EXPECT_EQ(loaded.channels(), Channels::rgb);
  const auto* s = loaded.samples<std::uint16_t>();
  // Eight-bit values spread over sixteen bits are multiples of 257, so 255 becomes 65535. A plain
  // shift by eight would give 65280, which leaves a remainder of 2.
  for (std::size_t i = 0; i < 16 * 8 * 3; ++i) ASSERT_EQ(s[i] % 257, 0) << i;
  const Raster deep = *decode_heif_rgb16(read_all(path));
  EXPECT_EQ(deep.width(), 16u);
  // HEIF data under a .jpg name is refused by the loader, not quietly decoded as HEIF.
  auto misnamed = load_export_source(*ExportSource::read(dir.write("heif.jpg", fixtures::make_heic({}))));
  EXPECT_FALSE(misnamed.ok());
}

// The clock's second changes between the two calls, so a profile stamped
// with the time of its making would differ. Every profile the program makes
// is asked: the sRGB one, the Display P3 one of a 10-bit HEIF and the one
// built from a picture's coded colour.
TEST(ExportProfiles, EveryMadeProfileIsStableAndNikonNeedsTheSdk) {
  testing::TempDir dir;
  const std::string p3_heif = dir.write("p3.heic", fixtures::make_heic({.depth = 10, .primaries = 12, .transfer = 13}));
  const struct {
    const char* name;
    std::function<Result<std::string>()> make;
  } writers[] = {
      {"sRGB", [] { return srgb_profile(); }},
      {"HEIF Display P3",
       [&]() -> Result<std::string> {
         auto profile = QV_TRY(source_icc_profile(p3_heif));
         // A source without a profile is a success for the reader, so it has to be turned into a
         // failure here before the value is used.
         if (!profile) return fail("no profile");
         return *profile;
       }},
      {"coded Display P3",
       []() -> Result<std::string> {
         auto profile = profile_to_embed({.coded = CodedColour{.primaries = 12, .transfer = 13}});
         if (!profile) return fail("no profile");
         return *profile;
       }},
  };
  for (const auto& writer : writers) {
    SCOPED_TRACE(writer.name);
    auto a = writer.make();
    // The time is read after the first profile is made, so once the second has changed, the next
    // profile is certain to fall in a later one. The wait lasts about a second at most for each
    // writer.
    const std::time_t made = std::time(nullptr);
    while (std::time(nullptr) == made) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto b = writer.make();
    ASSERT_TRUE(a.ok() && b.ok()) << (a.ok() ? b.error() : a.error());
    EXPECT_EQ(*a, *b);
    EXPECT_TRUE(validate_rgb_profile(*a).ok());
  }
  auto nikon = nikon_srgb_profile();
  ASSERT_FALSE(nikon.ok());
  EXPECT_EQ(nikon.error(), "Nikon SDKが導入されていません。SDK対応版のアプリが必要です。");
}

}  // namespace
}  // namespace quorvel::pipeline
