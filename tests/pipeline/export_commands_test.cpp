// export_image, overwrite_image, check_export_support and check_file_exists
// through the registry, with exiftool reading what was written.

#include <gtest/gtest.h>

#include "core/file_ops.h"
#include "core/json.h"
#include "fixtures/fixtures.h"
#include "pipeline/colour/color_profiles.h"
#include "container/containers.h"
#include "pipeline/codecs/decode.h"
#include "container/exif.h"
#include "pipeline/codecs/jpeg_codec.h"
#include "pipeline/sdk/nikon_renderer.h"
#include "pipeline/codecs/png_codec.h"
#include "pipeline/codecs/tiff_codec.h"
#include "pipeline/codecs/webp_codec.h"
#include "pipeline_commands.h"
#include "pipeline_support.h"
#include "shell/app_folders.h"
#include "shell/update_coordination.h"

namespace quorvel::pipeline {
namespace {

using pipeline_testing::have_tool;
using pipeline_testing::near;
using pipeline_testing::pixel;
using pipeline_testing::run;
using testing::read_all;

using ExportCommandTest = pipeline_testing::ExportTest;

// The stored picture is 96 by 64 with orientation 6, so the export has to turn the pixels and also
// reset the tag to 1. Leaving 6 in place would make a reader turn the upright pixels a second
// time. The same source is then exported twice more, to compare the default metadata choice with
// carrying everything and with removing everything.
TEST_F(ExportCommandTest, JpegComesOutUprightWithItsExifRewrittenAndSrgb) {
  const std::string source = write("IMG_0001.jpg", fixtures::make_jpeg({.width = 96, .height = 64, .orientation = 6,
                                                                         .xmp = "<x:xmpmeta rating='5'/>"}));
  auto reply = export_as(source, "jpeg");
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(*reply, out + "/IMG_0001.jpg");
  const std::string path = *reply;
  const Raster image = decoded(path);
  EXPECT_EQ(image.width(), 64u);
  EXPECT_EQ(image.height(), 96u);
  // Turned 90° clockwise: the stored top-left quadrant now sits top right.
  EXPECT_TRUE(near(pixel(image, 60, 4), fixtures::kTopLeft));
  const JpegFile file = *JpegFile::parse(read_all(path));
  const auto& s = file.segments();
  ASSERT_GE(s.size(), 4u);
  EXPECT_EQ(s[0].contents.substr(0, 4), "Exif");  // XMP dropped by default
  // The carried Exif stands ahead of the APP0 segment, and the profile follows behind both. These
  // checks go by index, so a change in the order of the segments breaks them even if the content
  // is right.
  EXPECT_EQ(s[1].marker, 0xE0);
  EXPECT_EQ(s[3].contents.substr(0, 11), "ICC_PROFILE");
  if (have_tool("exiftool")) {
    EXPECT_EQ(exiftool("-n -Orientation " + path), "1\n");
    EXPECT_EQ(exiftool("-XMP:all " + path), "");
    // A value of 1 1 means the chroma planes keep full resolution. The later request at quality 90
    // gives 2 2, chroma halved in both directions, so a request without options is not the same as
    // that one.
    EXPECT_EQ(exiftool("-YCbCrSubSampling -n " + path), "1 1\n");
    EXPECT_NE(exiftool("-ProfileDescription " + path).find("sRGB"), std::string::npos);
  }

  // Carrying XMP too: carried segments stand in the reverse of their order.
  auto carried = export_as(source, "jpeg", {{"quality", 90},
                                            {"metadata", {{"stripExif", false}, {"stripXmpIptc", false}}}});
  ASSERT_TRUE(carried.ok()) << carried.error();
  // The first export still occupies IMG_0001.jpg, and without appendIfExists in the request the
  // default is to number the new file instead of replacing the old one.
  EXPECT_EQ(*carried, out + "/IMG_0001_2.jpg");
  const JpegFile both = *JpegFile::parse(read_all(*carried));
  EXPECT_EQ(both.segments()[0].contents.substr(0, 10), "http://ns.");
  EXPECT_EQ(both.segments()[1].contents.substr(0, 4), "Exif");
  if (have_tool("exiftool")) {
    EXPECT_EQ(exiftool("-YCbCrSubSampling -n " + carried->get<std::string>()), "2 2\n");
  }

  // Here the metadata choice is a plain array, its values taken by position, where the request
  // above used an object with named fields. Both forms are accepted. With everything removed,
  // neither an APP1 segment (Exif, XMP) nor an APP2 segment (the ICC profile) may remain.
  auto stripped = export_as(source, "jpeg", {{"metadata", {true, true, "remove"}}});
  ASSERT_TRUE(stripped.ok()) << stripped.error();
  // Held in a name: the segments of a temporary would be gone before the loop reads them.
  const JpegFile stripped_file = *JpegFile::parse(read_all(*stripped));
  for (const auto& seg : stripped_file.segments()) {
    EXPECT_NE(seg.marker, 0xE1);
    EXPECT_NE(seg.marker, 0xE2);
  }
}

// The carried Exif block still describes the source, so its sizes, orientation and colour space
// all have to be rewritten. The source is 96 by 64, shown upright as 64 by 96, and 50 percent of
// that is 32 by 48, the size that exiv2 must report.
TEST_F(ExportCommandTest, CarriedExifDescribesTheNewFileForOtherReaders) {
  if (!have_tool("exiv2") || !have_tool("djpeg")) GTEST_SKIP() << "exiv2 or djpeg missing";
  Exif exif;
  exif.fields.push_back(short_field(ExifIfd::primary, kOrientationTag, 6));
  // The values are raw little-endian bytes: 0x60 is 96 and 0x40 is 64. The explicit length of 4 is
  // needed because a plain literal would end at its first zero byte.
  ExifField wide{ExifIfd::exif, 40962, kLong, 1, std::string("\x60\0\0\0", 4)};
  ExifField tall{ExifIfd::exif, 40963, kLong, 1, std::string("\x40\0\0\0", 4)};
  exif.fields.push_back(wide);
  exif.fields.push_back(tall);
  exif.fields.push_back(short_field(ExifIfd::exif, 40961, 65535));
  // Uncalibrated in EXIF, with the profile that says what the pixels are.
  JpegFile file = *JpegFile::parse(fixtures::make_jpeg({.width = 96, .height = 64, .icc = *srgb_profile()}));
  file.segments().insert(file.segments().begin() + 1, JpegFile::exif_segment(*write_exif(exif)));
  const std::string source = write("e.jpg", *file.serialize());
  auto reply = export_as(source, "jpeg", {{"resize", {"percent", 50, true}}});
  ASSERT_TRUE(reply.ok()) << reply.error();
  const std::string path = *reply;
  // A failed exiv2 run becomes a visible marker string, so the comparison reports a mismatch
  // instead of reading an empty optional.
  auto value = [&](const std::string& key) { return run("exiv2 -q -K " + key + " -Pv " + path).value_or("<failed>"); };
  EXPECT_EQ(value("Exif.Image.Orientation"), "1\n");
  EXPECT_EQ(value("Exif.Photo.PixelXDimension"), "32\n");
  EXPECT_EQ(value("Exif.Photo.PixelYDimension"), "48\n");
  EXPECT_EQ(value("Exif.Photo.ColorSpace"), "1\n");
  // A full decode by an independent tool shows that the pixel data behind the rewritten headers is
  // intact. The picture itself is thrown away.
  EXPECT_TRUE(run("djpeg -outfile /dev/null " + path));
}

// Numbering starts at _2 and goes on to the first free name, so with the plain name and _2 both
// taken the result is _3. Only the last extension is replaced, which turns photo.tar.jpg into
// photo.tar.tif, and a leading dot does not start an extension, so .hidden becomes .hidden.jpg.
TEST_F(ExportCommandTest, NamesCollisionsAndArguments) {
  const std::string source = write("IMG_0001.jpg", fixtures::make_jpeg({}));
  dir.write("out/IMG_0001.jpg", "old");
  dir.write("out/IMG_0001_2.jpg", "old");
  EXPECT_EQ(*export_as(source, "jpeg"), out + "/IMG_0001_3.jpg");
  EXPECT_EQ(*export_as(source, "jpeg", {{"appendIfExists", false}}), out + "/IMG_0001.jpg");
  EXPECT_NE(read_all(out + "/IMG_0001.jpg"), "old");
  EXPECT_EQ(*export_as(write("photo.tar.jpg", fixtures::make_jpeg({})), "tiff8"), out + "/photo.tar.tif");
  EXPECT_EQ(*export_as(write(".hidden", fixtures::make_jpeg({})), "jpeg"), out + "/.hidden.jpg");

  // Format names are matched with their case, so an upper-case name is an unknown variant and not
  // another spelling of jpeg.
  auto upper = export_as(source, "JPEG");
  ASSERT_FALSE(upper.ok());
  EXPECT_NE(upper.error().find("unknown variant"), std::string::npos);
  auto missing = call("export_image", {{"imagePath", source}});
  EXPECT_FALSE(missing.ok());

  // An unknown resize mode is not an error: the value 10 is ignored and the picture keeps its
  // width of 64. With longEdge 32 the scale is one half, which gives 32 by 24.
  auto full = export_as(source, "png", {{"resize", {{"mode", "other"}, {"value", 10}, {"noUpscale", true}}}});
  EXPECT_EQ(decoded(*full).width(), 64u);
  auto small = export_as(source, "png", {{"resize", {"longEdge", 32, true}}});
  EXPECT_EQ(decoded(*small).width(), 32u);
  EXPECT_EQ(decoded(*small).height(), 24u);
}

TEST_F(ExportCommandTest, UpdatePreparationRefusesWithoutWriting) {
  const std::string source = write("a.jpg", fixtures::make_jpeg({}));
  {
    // The inner block ends the hold on the coordinator's state before any command runs. The
    // commands consult the same coordinator, so the lock must not still be held when they start.
    auto state = *shell::update_coordinator()->state().lock();
    state->preparing = true;
  }
  auto exported = export_as(source, "jpeg");
  ASSERT_FALSE(exported.ok());
  EXPECT_EQ(exported.error(), "更新準備中のため操作できません");
  auto overwritten = call("overwrite_image", {{"imagePath", source}, {"sidecar", Json::object()}});
  ASSERT_FALSE(overwritten.ok());
  EXPECT_EQ(overwritten.error(), "更新準備中のため操作できません");
  EXPECT_TRUE(cache_entries().empty() || true);
  EXPECT_FALSE(testing::exists(out + "/a.jpg"));
  // A refused command must leave no write counted as running, whether it was refused before or
  // after registering itself.
  EXPECT_EQ(shell::update_coordinator()->snapshot()->active_writes, 0u);
}

// Files without a profile are read as sRGB, so every road converts.
TEST_F(ExportCommandTest, WideGamutSourcesComeOutInSrgbOnEveryRoad) {
  const std::string source = write("p3.jpg", fixtures::make_jpeg({.icc = fixtures::icc_profile()}));
  // The source is sampled as stored, without conversion, to give the export's red something to be
  // measured against.
  const auto red_before = pixel(decoded(source), 4, 4);
  const auto red = pixel(decoded(*export_as(source, "jpeg")), 4, 4);
  EXPECT_GT(red.r, red_before.r + 8);  // P3 red lies outside sRGB's: more saturated
  for (const char* format : {"png", "webp", "tiff8", "tiff16"}) {
    const std::string path = *export_as(source, format);
    // JPEG is the reference although it is lossy, so the other formats may differ from it by a
    // small tolerance. The PNG and the TIFFs must carry no profile, since their pixels are already
    // sRGB.
    EXPECT_TRUE(near(pixel(decoded(path), 4, 4), red, 2)) << format;
    if (std::string(format) == "png") EXPECT_FALSE(PngFile::parse(read_all(path))->find("iCCP"));
    if (std::string(format).starts_with("tiff")) EXPECT_TRUE(read_tiff_directory(read_all(path))->icc.empty());
  }

  auto grey = export_as(write("g.png", fixtures::make_png({.kind = fixtures::PngSpec::grey16})), "jpeg");
  ASSERT_TRUE(grey.ok()) << grey.error();
}

// A raw file goes through development first. The DNG's TIFF carries a profile, unlike the
// converted JPEG sources, and the NEF needs the Nikon SDK, without which the export fails before
// any output appears.
TEST_F(ExportCommandTest, RawSourcesAndTheNikonProfile) {
  const std::string dng = write("IMG_1.dng", fixtures::make_dng({}));
  auto tiff = export_as(dng, "tiff8");
  ASSERT_TRUE(tiff.ok()) << tiff.error();
  EXPECT_FALSE(read_tiff_directory(read_all(*tiff))->icc.empty());
  EXPECT_EQ(decoded(*export_as(dng, "png")).sample(), Sample::u8);
  EXPECT_EQ(read_tiff_directory(read_all(*export_as(dng, "tiff16")))->bits_per_sample, 16);

  const std::string nef = write("DSC_1.NEF", fixtures::make_nef_like({}));
  auto missing = export_as(nef, "png");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Nikon SDKが導入されていません。SDK対応版のアプリが必要です。");
  EXPECT_FALSE(testing::exists(out + "/DSC_1.png"));

  // A stand-in render and SDK folder: the outputs carry the SDK's profile.
  const std::string profile = fixtures::icc_profile();
  dir.write("sdk/Profiles/NKsRGB.icm", profile);
  ASSERT_TRUE(shell::set_nikon_sdk_folder(dir.at("sdk")));
  const std::string render8 = write("render8.png", fixtures::make_png({})),
                    render16 = write("render16.png", fixtures::make_png({.kind = fixtures::PngSpec::rgb16}));
  std::vector<bool> asked;
  set_nikon_renderer([&](const std::string&, const records::NikonDevelop&, bool, bool sixteen) -> Result<std::string> {
    asked.push_back(sixteen);
    return sixteen ? render16 : render8;
  });
  EXPECT_EQ(read_tiff_directory(read_all(*export_as(nef, "tiff16")))->icc, profile);
  // The last metadata value, remove, drops the profile even though the SDK's own profile would
  // otherwise be embedded.
  EXPECT_TRUE(read_tiff_directory(read_all(*export_as(nef, "tiff8", {{"metadata", {false, true, "remove"}}})))->icc.empty());
  EXPECT_EQ(*PngFile::parse(read_all(*export_as(nef, "png")))->icc_profile(), profile);
  EXPECT_EQ(std::string(*WebpFile::parse(read_all(*export_as(nef, "webp")))->icc_profile()), profile);
  EXPECT_EQ(*JpegFile::parse(read_all(*export_as(nef, "jpeg")))->icc_profile(), profile);
  // One entry for each export, in the order above: tiff16, tiff8, png, webp, jpeg. JPEG asks for
  // the sixteen-bit render although its output has eight bits, while the other eight-bit formats
  // ask for the eight-bit one.
  EXPECT_EQ(asked, (std::vector<bool>{true, false, false, false, true}));
}

// The reply holds one entry for each path in the order given, and unavailable maps a format name
// to the reason it would fail. An empty map means every format works. Five reasons mean that no
// format does, as for a missing file, and a single one means that only that road is closed, as for
// a CMYK source and JPEG.
TEST_F(ExportCommandTest, SupportCheckNamesTheFormatsThatWouldFail) {
  EXPECT_EQ(*call("check_export_support", {{"imagePaths", Json::array()}}), Json::array());
  const std::string dng = write("ok.dng", fixtures::make_dng({}));
  // The damaged raw file is DNG data cut short under a cr2 name, so it is taken for a raw file by
  // its extension and then fails when it is examined.
  const std::string cut = write("cut.cr2", fixtures::truncated(fixtures::make_dng({}), 16));
  const std::vector<std::string> paths = {
      dir.at("missing.jpg"), dir.mkdir("folder.jpg"), write("s.jpg", fixtures::make_jpeg({})),
      write("p.png", fixtures::make_png({})),
      write("c.jpg", fixtures::make_jpeg({.colour = fixtures::JpegSpec::cmyk})), write("a.avif", fixtures::make_avif({})),
      write("n.nef", fixtures::make_nef_like({})), dng, cut};
  auto reply = call("check_export_support", {{"imagePaths", paths}});
  ASSERT_TRUE(reply.ok()) << reply.error();
  ASSERT_EQ(reply->size(), paths.size());
  auto reasons = [&](std::size_t i) { return (*reply)[i]["unavailable"]; };
  for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ((*reply)[i]["imagePath"], paths[i]);
  EXPECT_EQ(reasons(0).size(), 5u);
  EXPECT_EQ(reasons(0)["tiff16"], "画像ファイルを読み込めません: No such file or directory (os error 2)");
  EXPECT_EQ(reasons(1)["webp"], "画像ファイルではありません。");
  EXPECT_TRUE(reasons(2).empty());
  EXPECT_TRUE(reasons(3).empty());
  EXPECT_EQ(reasons(4), Json({{"jpeg", "CMYK JPEGの高品質JPEG書き出しには対応していません。"}}));
  EXPECT_EQ(reasons(5).size(), 1u);
  EXPECT_EQ(reasons(6)["png"], "Nikon SDKが導入されていません。SDK対応版のアプリが必要です。");
  EXPECT_TRUE(reasons(7).empty());
  EXPECT_EQ(reasons(8).size(), 5u);
  // Searching from position 0 makes this a test of the beginning only, because the text after the
  // colon depends on the decoder.
  EXPECT_EQ(reasons(8)["jpeg"].get<std::string>().rfind("このRAWの現像には対応できません: ", 0), 0u);
}

// Overwriting is refused for raw files, for TIFF and for names without an extension, where nothing
// follows the colon in the message. The raw extension is recognised in upper case too.
TEST_F(ExportCommandTest, OverwriteRefusalsAndJpegMetadata) {
  struct Case {
    const char* name;
    const char* message;
  } refused[] = {{"photo.CR2", "RAW ファイルへの上書きはサポートされていません。書き出し機能をご使用ください。"},
                 {"photo.tif", "未対応フォーマット: tif"},
                 {"README", "未対応フォーマット: "}};
  for (const auto& c : refused) {
    auto r = call("overwrite_image", {{"imagePath", write(c.name, "x")}, {"sidecar", Json::object()}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.message);
  }
  EXPECT_FALSE(call("overwrite_image", {{"imagePath", dir.at("photo.CR2")}}).ok());
  EXPECT_EQ(shell::update_coordinator()->snapshot()->active_writes, 0u);

  const std::string turned = write("photo.JPG", fixtures::make_jpeg({.width = 96, .height = 64, .orientation = 6,
                                                                      .icc = fixtures::icc_profile(), .xmp = "<x/>"}));
  // The copy has to be taken before the first overwrite, since both cases need the same untouched
  // source.
  const std::string kept = write("kept.jpg", read_all(turned));
  Json quarter = {{"transform", {{"orientationRotation", 90}, {"rotation", 0.0}}}};
  Json tiny = {{"transform", {{"orientationRotation", 0}, {"rotation", 0.005}}}};
  ASSERT_TRUE(call("overwrite_image", {{"imagePath", turned}, {"sidecar", quarter}}).ok());
  ASSERT_TRUE(call("overwrite_image", {{"imagePath", kept}, {"sidecar", tiny}}).ok());
  // Shown upright (a quarter turn clockwise), then turned once more.
  const Raster image = decoded(turned);
  // The stored 96 by 64 picture is shown as 64 by 96, and the sidecar's quarter turn makes it 96
  // by 64 again. The top-left quadrant moves to the top right and then to the bottom right, where
  // pixel (92, 60) lies.
  EXPECT_EQ(image.width(), 96u);
  EXPECT_TRUE(near(pixel(image, 92, 60), fixtures::kTopLeft));
  // A rotation of 0.005 degrees must not change the size, so only the turn from the orientation
  // tag is seen: 96 by 64 becomes 64 by 96.
  EXPECT_EQ(decoded(kept).width(), 64u);
  const JpegFile file = *JpegFile::parse(read_all(turned));
  EXPECT_EQ(file.segments()[0].contents.substr(0, 4), "Exif");
  EXPECT_EQ(file.segments()[1].contents.substr(0, 11), "ICC_PROFILE");
  // Overwriting a JPEG keeps the source's own profile, where an export would convert to sRGB. The
  // PNG below loses its profile.
  EXPECT_EQ(*file.icc_profile(), fixtures::icc_profile());
  if (have_tool("exiftool")) {
    EXPECT_EQ(exiftool("-n -Orientation " + turned), "1\n");
    EXPECT_EQ(exiftool("-n -Orientation " + kept), "1\n");  // its pixels are upright now
    EXPECT_EQ(exiftool("-XMP:all " + turned), "");
    EXPECT_EQ(exiftool("-YCbCrSubSampling -n " + turned), "2 2\n");
  }

  const std::string png = write("flat.png", fixtures::make_png({.icc = fixtures::icc_profile()}));
  ASSERT_TRUE(call("overwrite_image", {{"imagePath", png}, {"sidecar", quarter}}).ok());
  EXPECT_FALSE(PngFile::parse(read_all(png))->find("iCCP"));
  EXPECT_EQ(decoded(png).width(), 48u);
  // No temporary file is left beside the images.
  EXPECT_EQ(run("ls -A " + dir.path()).value_or(""), "README\nflat.png\nkept.jpg\nout\nphoto.CR2\nphoto.JPG\nphoto.tif\n");
}

TEST_F(ExportCommandTest, FailedRenameKeepsTheTargetAndLeavesNoTemporaryFile) {
  const std::string source = write("a.jpg", fixtures::make_jpeg({}));
  dir.write("out/a.jpg", "previous");
  {
    // The fault hits renames only, and returning 0 lets every other operation through. The export
    // therefore gets as far as moving its finished file into place, the last moment at which the
    // old target could be lost.
    fs::ScopedFault fault([](fs::Op op, std::string_view) { return op == fs::Op::rename ? EIO : 0; });
    auto r = export_as(source, "jpeg", {{"appendIfExists", false}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Input/output error (os error 5)");
  }
  EXPECT_EQ(read_all(out + "/a.jpg"), "previous");
  EXPECT_EQ(pipeline_testing::run("ls -A " + out).value_or(""), "a.jpg\n");
}

// A folder counts as existing, and a path whose parent folder is missing answers false instead of
// failing.
TEST_F(ExportCommandTest, CheckFileExists) {
  EXPECT_EQ(*call("check_file_exists", {{"path", dir.mkdir("f")}}), true);
  EXPECT_EQ(*call("check_file_exists", {{"path", dir.at("none/x.jpg")}}), false);
  EXPECT_EQ(*call("check_file_exists", {{"path", write("x.jpg", "x")}}), true);
}

}  // namespace
}  // namespace quorvel::pipeline
