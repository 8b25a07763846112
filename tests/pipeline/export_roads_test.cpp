// The export roads other than the high-quality JPEG: lossless sources stay
// lossless and keep their depth, wide-gamut pictures come out in sRGB, deep
// pictures reach WebP, the same export gives the same bytes, and an export
// without an output folder is refused. ImageMagick and Little CMS make the
// references.

#include <gtest/gtest.h>
#include <lcms2.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <thread>

#include "core/file_ops.h"
#include "core/json.h"
#include "fixtures/fixtures.h"
#include "pipeline/codecs/avif_codec.h"
#include "pipeline/codecs/decode.h"
#include "pipeline/export/encoders.h"
#include "pipeline/export/export_pipeline.h"
#include "container/format.h"
#include "pipeline/codecs/heif.h"
#include "pipeline/codecs/jpeg_codec.h"
#include "pipeline/colour/jpeg_color.h"
#include "container/containers.h"
#include "pipeline/image/layouts.h"
#include "pipeline/sdk/nikon_renderer.h"
#include "pipeline_commands.h"
#include "pipeline_support.h"

namespace quorvel::pipeline {
namespace {

using pipeline_testing::have_tool;
using pipeline_testing::run;
using testing::read_all;

class ExportRoadsTest : public pipeline_testing::ExportTest {
 protected:
  static std::string samples(const Raster& r) { return std::string(reinterpret_cast<const char*>(r.data()), r.size_bytes()); }
};

// 16-bit values that no 8-bit road could give back.
Raster deep_picture() {
  Raster r = *Raster::allocate(40, 30, Channels::rgb, Sample::u16);
  auto* s = r.samples<std::uint16_t>();
  for (std::uint32_t y = 0; y < 30; ++y)
    for (std::uint32_t x = 0; x < 40; ++x)
      for (std::uint32_t c = 0; c < 3; ++c) *s++ = static_cast<std::uint16_t>(1000 * x + 37 * y + 11 * c + 3);
  return r;
}

TEST_F(ExportRoadsTest, LosslessSourcesStayLosslessAndDeep) {
  if (!have_tool("convert")) GTEST_SKIP() << "ImageMagick (convert) is not installed";
  const std::string tiff = dir.at("deep.tif");
  ASSERT_TRUE(write_tiff(deep_picture(), tiff, true, std::nullopt).ok());
  auto png = export_as(tiff, "png");
  ASSERT_TRUE(png.ok()) << png.error();
  const std::string path = *png;
  EXPECT_EQ(run("identify -format %z " + path).value_or(""), "16");
  EXPECT_EQ(run("convert " + path + " -endian LSB -depth 16 rgb:-").value_or("png"),
            run("convert " + tiff + " -endian LSB -depth 16 rgb:-").value_or("tiff"));

  // 8-bit TIFF, AVIF and HEIF files go out sample for sample as decoded.
  const std::string eight = write("eight.tif", fixtures::make_tiff({}));
  for (const char* format : {"png", "webp"}) {
    auto written = export_as(eight, format);
    ASSERT_TRUE(written.ok()) << written.error();
    EXPECT_EQ(run("convert " + written->get<std::string>() + " -depth 8 rgb:-").value_or("out"),
              run("convert " + eight + " -depth 8 rgb:-").value_or("in"))
        << format;
  }
  const std::string avif = write("a.avif", fixtures::make_avif({})), heic = write("h.heic", fixtures::make_heic({}));
  const std::string avif_pixels = samples(decode_avif(read_all(avif))->raster);
  const std::string heic_pixels = samples(decode_heif(read_all(heic))->raster);
  for (const char* format : {"png", "webp"}) {
    EXPECT_TRUE(samples(decoded(*export_as(avif, format))) == avif_pixels) << "AVIF to " << format;
    EXPECT_TRUE(samples(decoded(*export_as(heic, format))) == heic_pixels) << "HEIF to " << format;
  }

  // A TIFF stored turned comes out as the viewer shows it.
  const std::string turned = write("turned.tif", fixtures::make_tiff({.width = 96, .height = 64, .orientation = 6}));
  const Raster upright = decoded(*export_as(turned, "png"));
  EXPECT_EQ(upright.width(), 64u);
  EXPECT_TRUE(pipeline_testing::near(pipeline_testing::pixel(upright, 60, 4), fixtures::kTopLeft, 0));
}

// An RGB profile made the way cameras and editors declare Adobe RGB (1998).
std::string adobe_rgb_profile() {
  const cmsCIExyY white{0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 563.0 / 256.0);
  cmsToneCurve* curves[3] = {gamma, gamma, gamma};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(gamma);
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(profile, nullptr, &size);
  std::string bytes(size, '\0');
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsCloseProfile(profile);
  return bytes;
}

// Little CMS's own conversion of every pixel, in floating point.
Raster lcms_reference(const Raster& rgb8, const std::string& profile) {
  cmsHPROFILE source = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHTRANSFORM t = cmsCreateTransform(source, TYPE_RGB_8, srgb, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC,
                                       cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOOPTIMIZE);
  Raster out = *Raster::allocate(rgb8.width(), rgb8.height(), Channels::rgb, Sample::u8);
  std::vector<double> row(std::size_t(rgb8.width()) * 3);
  for (std::uint32_t y = 0; y < rgb8.height(); ++y) {
    cmsDoTransform(t, rgb8.row(y), row.data(), rgb8.width());
    for (std::size_t i = 0; i < row.size(); ++i)
      out.row(y)[i] = static_cast<std::uint8_t>(std::lround(std::clamp(row[i], 0.0, 1.0) * 255.0));
  }
  cmsDeleteTransform(t);
  cmsCloseProfile(srgb);
  cmsCloseProfile(source);
  return out;
}

int largest_difference(const Raster& a, const Raster& b) {
  int largest = 0;
  for (std::size_t i = 0; i < a.size_bytes(); ++i) largest = std::max(largest, std::abs(int(a.data()[i]) - int(b.data()[i])));
  return largest;
}

TEST_F(ExportRoadsTest, WideGamutPicturesComeOutInSrgbWithinTwoLevelsOfLittleCms) {
  struct Source {
    const char* name;
    std::string profile;
    bool png;
  } sources[] = {{"p3.jpg", fixtures::icc_profile(), false},
                 {"adobe.jpg", adobe_rgb_profile(), false},
                 {"adobe.png", adobe_rgb_profile(), true}};
  for (const auto& s : sources) {
    const std::string path = write(s.name, s.png ? fixtures::make_png({.icc = s.profile})
                                                 : fixtures::make_jpeg({.quality = 100, .icc = s.profile}));
    const Raster stored = *convert_layout(decoded(path), Channels::rgb, Sample::u8);
    const Raster expected = lcms_reference(stored, s.profile);
    EXPECT_GT(largest_difference(stored, expected), 8) << s.name;  // the conversion matters
    for (const char* format : {"png", "webp", "tiff8", "tiff16"}) {
      auto written = export_as(path, format);
      ASSERT_TRUE(written.ok()) << written.error();
      const Raster got = *convert_layout(decoded(*written), Channels::rgb, Sample::u8);
      EXPECT_LE(largest_difference(got, expected), 2) << s.name << " to " << format;
    }
  }
}

// Saturated colours of a wide-gamut picture, some beyond sRGB, in flat
// 16 × 16 blocks: (0, 255, 75) in Display P3 lies outside sRGB, where a
// colour engine that interpolates in a table goes astray by ten levels.
Raster gamut_edge_picture() {
  const fixtures::Rgb colours[] = {{0, 255, 75},   {114, 246, 0}, {255, 0, 0},    {0, 0, 255},
                                   {128, 128, 128}, {200, 150, 100}, {30, 200, 220}, {250, 250, 10}};
  Raster r = *Raster::allocate(64, 32, Channels::rgb, Sample::u8);
  for (std::uint32_t y = 0; y < 32; ++y)
    for (std::uint32_t x = 0; x < 64; ++x) {
      const fixtures::Rgb c = colours[(y / 16) * 4 + x / 16];
      std::uint8_t* p = r.row(y) + x * 3;
      p[0] = c.r, p[1] = c.g, p[2] = c.b;
    }
  return r;
}

// Every road brings an 8-bit wide-gamut picture into sRGB as ImageMagick
// does: the exported numbers are the colour engine's, not a table's
// approximation of them, whatever the output and however the JPEG road runs.
TEST_F(ExportRoadsTest, EveryRoadConvertsWideGamutColoursAsImageMagickDoes) {
  if (!have_tool("convert")) GTEST_SKIP() << "ImageMagick (convert) is not installed";
  const std::string p3 = fixtures::icc_profile();
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(srgb, nullptr, &size);
  std::string srgb_bytes(size, '\0');
  cmsSaveProfileToMem(srgb, srgb_bytes.data(), &size);
  cmsCloseProfile(srgb);
  const std::string srgb_icc = write("srgb.icc", srgb_bytes);

  const Raster picture = gamut_edge_picture();
  PngFile png = *PngFile::parse(*encode_image(picture, ExportFormat::png, 100));
  ASSERT_TRUE(png.set_icc_profile(p3).ok());
  const std::string jpeg = *embed_jpeg_icc(*encode_jpeg(picture, 100, {.force_baseline = false, .full_chroma = true}), p3);
  for (const auto& [name, bytes] : {std::pair<std::string, std::string>{"p3.png", png.serialize()}, {"p3.jpg", jpeg}}) {
    const std::string source = write(name, bytes);
    const std::string reference = *run("convert " + source +
                                       " -intent relative -black-point-compensation -profile " + srgb_icc +
                                       " -depth 8 rgb:-");
    ASSERT_EQ(reference.size(), 64u * 32 * 3) << name;
    // (0, 255, 75) comes out as sRGB's pure green.
    EXPECT_EQ(std::uint8_t(reference[2]), 0) << name;

    struct Road {
      const char* format;
      Json sidecar;  // a crop keeps the JPEG road in rows, a turn takes it whole
    } roads[] = {{"jpeg", Json::object()}, {"jpeg", {{"transform", {{"orientationRotation", 180}}}}},
                 {"png", Json::object()}, {"webp", Json::object()}, {"tiff8", Json::object()},
                 {"tiff16", Json::object()}};
    for (const Road& road : roads) {
      auto written = export_as(source, road.format, {{"sidecar", road.sidecar}});
      ASSERT_TRUE(written.ok()) << name << " to " << road.format << ": " << written.error();
      const bool turned = road.sidecar.contains("transform");
      const std::string got = *run("convert " + written->get<std::string>() + (turned ? " -rotate 180" : "") +
                                   " -depth 8 rgb:-");
      ASSERT_EQ(got.size(), reference.size()) << name << " to " << road.format;
      // Block centres, away from the JPEG's edges between blocks.
      int largest = 0;
      for (std::uint32_t y = 4; y < 32; y += 16)
        for (std::uint32_t x = 4; x < 64; x += 16)
          for (std::uint32_t dy = 0; dy < 8; ++dy)
            for (std::uint32_t dx = 0; dx < 8; ++dx)
              for (int c = 0; c < 3; ++c) {
                const std::size_t i = (std::size_t(y + dy) * 64 + x + dx) * 3 + c;
                largest = std::max(largest, std::abs(int(std::uint8_t(got[i])) - int(std::uint8_t(reference[i]))));
              }
      // Lossless both ways the numbers agree to a level; a JPEG on either side
      // adds its own rounding.
      const bool lossy = name.ends_with(".jpg") || std::string(road.format) == "jpeg";
      EXPECT_LE(largest, lossy ? 3 : 1) << name << " to " << road.format << (turned ? ", turned" : "");
    }
  }
}

// WebP holds 8 bits: the support check offers it for a 16-bit PNG, and the
// export brings the picture to 8 bits instead of failing with a codec text.
TEST_F(ExportRoadsTest, DeepPicturesReachWebp) {
  const std::string png = write("deep.png", fixtures::make_png({.kind = fixtures::PngSpec::rgb16}));
  auto support = call("check_export_support", {{"imagePaths", {png}}});
  ASSERT_TRUE(support.ok()) << support.error();
  EXPECT_EQ((*support)[0]["unavailable"], Json::object());
  auto webp = export_as(png, "webp");
  ASSERT_TRUE(webp.ok()) << webp.error();
  const Raster got = decoded(*webp);
  EXPECT_EQ(got.sample(), Sample::u8);
  EXPECT_TRUE(samples(*convert_layout(got, Channels::rgb, Sample::u8)) ==
              samples(*convert_layout(decoded(png), Channels::rgb, Sample::u8)));
  if (have_tool("webpinfo")) {
    EXPECT_NE(run("webpinfo " + webp->get<std::string>()).value_or("").find("Format: Lossless"), std::string::npos);
  }
}

// The clock's second changes between the two exports; a profile stamped with
// the time of its making would tell them apart.
TEST_F(ExportRoadsTest, TheSameExportGivesTheSameBytes) {
  const std::string jpeg = write("a.jpg", fixtures::make_jpeg({})), dng = write("r.dng", fixtures::make_dng({}));
  const std::string first = read_all(*export_as(jpeg, "jpeg", {{"quality", 0}}));
  const std::string raw_first = read_all(*export_as(dng, "tiff8"));
  const std::time_t made = std::time(nullptr);
  while (std::time(nullptr) == made) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(read_all(*export_as(jpeg, "jpeg", {{"quality", 1}})) == first);
  EXPECT_TRUE(read_all(*export_as(dng, "tiff8")) == raw_first);
}

// The JPEG road streams an upright JPEG in bands of rows, whatever the edits
// but a quarter turn; the file must be the one the whole-picture road writes,
// byte for byte.
TEST_F(ExportRoadsTest, RowsAndWholePicturesWriteTheSameFile) {
  const std::string plain = write("plain.jpg", fixtures::make_jpeg({.width = 640, .height = 424, .orientation = 1}));
  const std::string wide = write("wide.jpg", fixtures::make_jpeg({.width = 640, .height = 424, .icc = fixtures::icc_profile()}));
  const Json box = {{"x", 0.1}, {"y", 0.13}, {"width", 0.77}, {"height", 0.61}};
  const Json crop = {{"transform", {{"crop", box}}}};
  const Json develop = {{"exposure", 0.7}, {"contrast", 20}, {"highlightProtection", 30}, {"toneProfile", "vivid"}};
  const Json edits[] = {
      Json::object(),
      crop,
      {{"develop", develop}},
      {{"transform", {{"crop", box}}}, {"develop", develop}},
      {{"transform", {{"rotation", 2.5}, {"fillRotation", true}}}},
      {{"transform", {{"rotation", -7}, {"fillRotation", false}, {"crop", box}}}},
      {{"transform", {{"rotation", 4}, {"fillRotation", true}, {"crop", box}}}, {"develop", develop}},
      {{"transform", {{"orientationRotation", 90}, {"rotation", 1}}}},
  };
  const Json resizes[] = {nullptr, {{"mode", "percent"}, {"value", 50}, {"noUpscale", true}},
                          {{"mode", "longEdge"}, {"value", 333}, {"noUpscale", true}},
                          {{"mode", "longEdge"}, {"value", 900}, {"noUpscale", false}}};
  for (const auto& source : {plain, wide})
    for (const Json& sidecar : edits)
      for (const Json& resize : resizes)
        for (int quality : {90, 100}) {
          ExportRequest request;
          request.image_path = source;
          request.sidecar = *records::sidecar_from_value(sidecar);
          request.output_dir = out;
          request.quality = static_cast<std::uint8_t>(quality);
          if (!resize.is_null()) request.resize = Resize{resize["mode"], resize["value"], resize["noUpscale"]};
          request.metadata = MetadataOptions{false, false, std::nullopt};
          request.append_if_exists = true;
          const auto rows = export_image_file(request);
          request.stream_rows = false;
          const auto whole = export_image_file(request);
          ASSERT_TRUE(rows.ok() && whole.ok()) << (rows.ok() ? whole.error() : rows.error());
          EXPECT_TRUE(read_all(*rows) == read_all(*whole))
              << source << " " << sidecar.dump() << " " << resize.dump() << " q" << quality;
        }
}

// Every road reads its source file once: a source that can be opened only
// once (the second open fails) still exports, on every road that reads the
// file itself, metadata carried over included.
TEST_F(ExportRoadsTest, EveryRoadReadsItsSourceOnce) {
  const Json turned = {{"transform", {{"rotation", 3}, {"crop", {{"x", 0.1}, {"y", 0.1}, {"width", 0.8}, {"height", 0.8}}}}},
                       {"develop", {{"exposure", 0.5}}}};
  struct Case {
    std::string source;
    const char* format;
    Json sidecar;
  } cases[] = {
      {write("rows.jpg", fixtures::make_jpeg({.orientation = 1})), "jpeg", Json::object()},
      {write("bands.jpg", fixtures::make_jpeg({.orientation = 1, .icc = fixtures::icc_profile()})), "jpeg", turned},
      {write("turned.jpg", fixtures::make_jpeg({.orientation = 6, .icc = fixtures::icc_profile()})), "jpeg", Json::object()},
      {write("p.png", fixtures::make_png({})), "jpeg", Json::object()},
      {write("t.tif", fixtures::make_tiff({})), "jpeg", Json::object()},
      {write("h.heic", fixtures::make_heic({})), "jpeg", Json::object()},
      {write("lossless.jpg", fixtures::make_jpeg({.orientation = 6})), "png", Json::object()},
      {write("deep.jpg", fixtures::make_jpeg({})), "tiff16", Json::object()},
      {write("h8.heic", fixtures::make_heic({})), "tiff8", Json::object()},
  };
  for (const Case& c : cases) {
    int opened = 0;
    fs::ScopedFault once([&](fs::Op op, std::string_view path) { return op == fs::Op::read && path == c.source && opened++ ? EIO : 0; });
    auto written = export_as(c.source, c.format, {{"sidecar", c.sidecar}, {"metadata", {{"stripExif", false}, {"stripXmpIptc", false}}}});
    EXPECT_TRUE(written.ok()) << c.source << " as " << c.format << ": " << written.error();
  }
}

// The Nikon render of a NEF that says it is turned a quarter stands upright
// already, as the viewer shows it: every export road writes it so, without
// turning it a second time.
TEST_F(ExportRoadsTest, NikonRendersComeOutUpright) {
  dir.write("sdk/Profiles/NKsRGB.icm", fixtures::icc_profile());
  ASSERT_TRUE(shell::set_nikon_sdk_folder(dir.at("sdk")));
  const std::string render8 = write("render8.png", fixtures::make_png({.width = 64, .height = 96}));
  const std::string render16 =
      write("render16.png", fixtures::make_png({.width = 64, .height = 96, .kind = fixtures::PngSpec::rgb16}));
  set_nikon_renderer([&](const std::string&, const records::NikonDevelop&, bool, bool sixteen) -> Result<std::string> {
    return sixteen ? render16 : render8;
  });
  const std::string nef = write("DSC_6.NEF", fixtures::make_nef_like({.orientation = 6}));
  for (const char* format : {"jpeg", "png", "webp", "tiff8", "tiff16"}) {
    auto written = export_as(nef, format);
    ASSERT_TRUE(written.ok()) << format << ": " << written.error();
    const Raster image = decoded(*written);
    EXPECT_EQ(image.width(), 64u) << format;
    EXPECT_TRUE(pipeline_testing::near(pipeline_testing::pixel(image, 4, 4), fixtures::kTopLeft)) << format;
  }
}

// The output folder is an absolute path of an existing folder: an empty or a
// relative one would have meant a folder below wherever the program was
// started, and a missing one would only fail once the picture was made.
TEST_F(ExportRoadsTest, TheOutputFolderMustBeAnAbsoluteExistingFolder) {
  const std::string source = write("nowhere.jpg", fixtures::make_jpeg({}));
  dir.mkdir("here");
  const std::string file = write("a-file", "x");
  struct Case {
    std::string folder;
    std::string message;
  } cases[] = {
      {"", "書き出し先フォルダが指定されていません。"},
      {".", "書き出し先フォルダには絶対パスが必要です: ."},
      {"here", "書き出し先フォルダには絶対パスが必要です: here"},
      {"./out", "書き出し先フォルダには絶対パスが必要です: ./out"},
      {dir.at("missing"), "書き出し先フォルダが存在しません: " + dir.at("missing")},
      {file, "書き出し先フォルダが存在しません: " + file},
  };
  // Relative names resolve against the test's folder, so that a wrong export
  // would land where the checks below look.
  testing::ScopedWorkingFolder in_test_folder(dir.path());
  const std::string before = run("ls -AR").value_or("");
  for (const Case& c : cases) {
    for (const char* format : {"jpeg", "png", "tiff8"}) {
      auto r = export_as(source, format, {{"outputDir", c.folder}});
      EXPECT_FALSE(r.ok()) << format << " into [" << c.folder << "]";
      if (!r.ok()) {
        EXPECT_EQ(r.error(), c.message) << format;
      }
    }
  }
  EXPECT_EQ(run("ls -AR").value_or(""), before);
}

}  // namespace
}  // namespace quorvel::pipeline
