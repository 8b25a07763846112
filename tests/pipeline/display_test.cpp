// Display previews: conversions, RAW previews and developments, the cache.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <chrono>

#include <thread>

#include "core/file_ops.h"
#include "fixtures/fixtures.h"
#include "container/containers.h"
#include "pipeline/previews/display.h"
#include "container/exif.h"
#include "container/exif_orientation.h"
#include "pipeline/codecs/jpeg_codec.h"
#include "pipeline/sdk/nikon_renderer.h"
#include "pipeline/render/orientation.h"
#include "pipeline_support.h"
#include "support/fifo.h"

namespace quorvel::pipeline {
namespace {

using pipeline_testing::have_tool;
using pipeline_testing::near;
using pipeline_testing::pixel;
using pipeline_testing::run;

class DisplayTest : public pipeline_testing::CacheTest {
 protected:
  Result<std::string> display(const std::string& path, const SiblingMap* siblings = nullptr) {
    return decode_locked(path, shell::CacheConfig{}, siblings, true);
  }
  // The displayed picture: decoded and turned by its EXIF orientation.
  Raster shown(const std::string& path) {
    const std::string bytes = testing::read_all(path);
    auto decoded = decode_jpeg(bytes);
    EXPECT_TRUE(decoded.ok()) << path;
    auto turned = apply_orientation(std::move(*decoded), *orientation_of_container(bytes, kShownOrientation));
    EXPECT_TRUE(turned.ok());
    return std::move(*turned);
  }
  std::optional<std::string> profile_of(const std::string& jpeg_path) {
    auto file = JpegFile::parse(testing::read_all(jpeg_path));
    EXPECT_TRUE(file.ok());
    return file->icc_profile();
  }
};

TEST_F(DisplayTest, EveryFormatBecomesADisplayableFile) {
  const auto paths = fixtures::write_every_format(dir.mkdir("photos"));
  for (const auto& path : paths) {
    auto shown_path = display(path);
    ASSERT_TRUE(shown_path.ok()) << path << ": " << shown_path.error();
    const std::string ext = path.substr(path.rfind('.') + 1);
    if (ext == "jpg" || ext == "jpeg" || ext == "png" || ext == "webp") {
      EXPECT_EQ(*shown_path, path);
    } else {
      EXPECT_EQ(shown_path->rfind(cache_dir() + "/", 0), 0u) << path;
      EXPECT_EQ(shown_path->substr(shown_path->size() - 4), ".jpg");
      EXPECT_TRUE(read_jpeg_header(testing::read_all(*shown_path)).ok()) << path;
    }
  }
  // Only finished files: no temporary file is left in the cache.
  for (const auto& name : cache_entries()) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

TEST_F(DisplayTest, ConversionsKeepOrientationAndColourProfile) {
  const std::string icc = fixtures::icc_profile();
  struct Case {
    std::string name, bytes;
    std::uint32_t width, height;  // as shown
    bool profile;
  } cases[] = {
      {"t.tif", fixtures::make_tiff({.width = 96, .height = 64, .orientation = 6}), 64, 96, false},
      {"t-icc.tiff", fixtures::make_tiff({.icc = icc}), 64, 48, true},
      {"t16.tif", fixtures::make_tiff({.sample = fixtures::TiffSpec::u16}), 64, 48, false},
      {"a.avif", fixtures::make_avif({.width = 96, .height = 64, .quarter_turns = 3}), 64, 96, false},
      {"a-icc.avif", fixtures::make_avif({.icc = icc}), 64, 48, true},
      {"a-p3.avif", fixtures::make_avif({.depth = 10, .primaries = 12}), 64, 48, true},
      {"h.heic", fixtures::make_heic({.width = 96, .height = 64, .orientation = 6}), 64, 96, false},
      {"h-icc.heif", fixtures::make_heic({.icc = icc}), 64, 48, true},
      {"h-p3.HEIC", fixtures::make_heic({.depth = 10, .primaries = 12}), 64, 48, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = display(write(c.name, c.bytes));
    ASSERT_TRUE(path.ok()) << path.error();
    Raster picture = shown(*path);
    EXPECT_EQ(picture.width(), c.width);
    EXPECT_EQ(picture.height(), c.height);
    // Upright: the top-left quadrant of a quarter-turned picture is the
    // stored bottom-left one.
    EXPECT_TRUE(near(pixel(picture, c.width / 4, c.height / 4),
                     c.width < c.height ? fixtures::kBottomLeft : fixtures::kTopLeft));
    auto profile = profile_of(*path);
    EXPECT_EQ(profile.has_value(), c.profile);
    if (profile && c.name.find("icc") != std::string::npos) {
      EXPECT_EQ(*profile, icc);
    }
  }
  if (have_tool("exiftool")) {
    auto p3 = display(dir.at("h-p3.HEIC"));
    ASSERT_TRUE(p3.ok());
    auto description = run("exiftool -s3 -ProfileDescription " + *p3);
    ASSERT_TRUE(description.has_value());
    EXPECT_EQ(*description, "Display P3\n");
  }
}

TEST_F(DisplayTest, ASecondRequestReadsNothingAndATouchedFileGetsANewEntry) {
  const std::string tiff = write("scan.tif", fixtures::make_tiff({}));
  const std::string raw = write("IMG_1.CR2", fixtures::make_nef_like({}));
  auto first_tiff = display(tiff);
  auto first_raw = display(raw);
  ASSERT_TRUE(first_tiff.ok() && first_raw.ok());
  const auto entries = cache_entries();
  {
    fs::ScopedFault no_reads([&](fs::Op op, std::string_view) { return op == fs::Op::read ? EIO : 0; });
    EXPECT_EQ(*display(tiff), *first_tiff);
    EXPECT_EQ(*display(raw), *first_raw);
  }
  EXPECT_EQ(cache_entries(), entries);
  struct utimbuf times {1500000000, 1500000000};
  ASSERT_EQ(::utime(tiff.c_str(), &times), 0);
  auto touched = display(tiff);
  ASSERT_TRUE(touched.ok());
  EXPECT_NE(*touched, *first_tiff);
}

// What a crash leaves of a preview whose bytes had not reached the disk yet:
// an empty file under its key, which is made again rather than shown.
TEST_F(DisplayTest, AnEmptyCacheFileIsMadeAgain) {
  const std::string raw = write("IMG_2.CR2", fixtures::make_nef_like({}));
  auto first = display(raw);
  ASSERT_TRUE(first.ok()) << first.error();
  const std::string made = testing::read_all(*first);
  ASSERT_FALSE(made.empty());
  ASSERT_EQ(::truncate(first->c_str(), 0), 0);
  auto again = display(raw);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(testing::read_all(*again), made);
}

TEST_F(DisplayTest, ASameStemJpegComesFirstAndJpgBeatsJpeg) {
  const std::string raw = write("shoot/DSC_0001.NEF", fixtures::make_nef_like({}));
  write("shoot/DSC_0001.jpeg", fixtures::make_jpeg({}));
  EXPECT_EQ(*display(raw), dir.at("shoot/DSC_0001.jpeg"));
  write("shoot/dsc_0001.JPG", fixtures::make_jpeg({}));
  EXPECT_EQ(*display(raw), dir.at("shoot/dsc_0001.JPG"));
  // A folder named like a JPEG does not count.
  const std::string other = write("shoot/IMG_2.CR2", fixtures::make_nef_like({}));
  dir.mkdir("shoot/IMG_2.jpg");
  EXPECT_EQ(display(other)->rfind(cache_dir(), 0), 0u);
  EXPECT_TRUE(cache_entries().size() == 1);
}

TEST_F(DisplayTest, TheSiblingMapReplacesTheFolderListing) {
  const std::string raw = write("shoot/DSC_0002.NEF", fixtures::make_nef_like({}));
  const std::string sibling = write("shoot/DSC_0002.JPG", fixtures::make_jpeg({}));
  const SiblingMap with{{raw, sibling}};
  EXPECT_EQ(*display(raw, &with), sibling);
  // A map without this file: no listing, so the sibling is not found.
  const SiblingMap without{{dir.at("elsewhere.NEF"), dir.at("elsewhere.JPG")}};
  auto from_preview = display(raw, &without);
  ASSERT_TRUE(from_preview.ok());
  EXPECT_NE(*from_preview, sibling);
  EXPECT_EQ(from_preview->rfind(cache_dir(), 0), 0u);
}

TEST_F(DisplayTest, EmbeddedPreviewsFollowTheFileOrientation) {
  const std::string nef = write("DSC_3.nef", fixtures::make_nef_like({.orientation = 6}));
  auto path = display(nef);
  ASSERT_TRUE(path.ok()) << path.error();
  const std::string bytes = testing::read_all(*path);
  EXPECT_EQ(*orientation_of_container(bytes, kShownOrientation), 6u);
  EXPECT_EQ(read_jpeg_header(bytes)->width, 1200u);
  if (have_tool("exiftool")) {
    EXPECT_EQ(*run("exiftool -s3 -n -Orientation " + *path), "6\n");
  }

  // A file that is not TIFF-structured (an ORF-style header): the orientation
  // comes from LibRaw, so a portrait shot does not show sideways.
  std::string orf = fixtures::make_dng({.orientation = 8, .embedded_jpeg = fixtures::make_jpeg({.width = 300, .height = 200})});
  orf[2] = 'R';
  orf[3] = 'O';
  auto orf_path = display(write("P1.ORF", orf));
  ASSERT_TRUE(orf_path.ok()) << orf_path.error();
  EXPECT_EQ(*orientation_of_container(testing::read_all(*orf_path), kShownOrientation), 8u);
}

// What other programs read in the cache file made from an embedded preview.
struct Seen {
  std::string size, orientation;
};
Seen seen_by_other_tools(const std::string& path) {
  Seen seen;
  if (auto picture = pipeline_testing::djpeg_picture(path))
    seen.size = std::to_string(picture->width) + "x" + std::to_string(picture->height);
  if (auto orientation = run("exiftool -s3 -n -Orientation " + path)) seen.orientation = *orientation;
  return seen;
}

TEST_F(DisplayTest, EmbeddedPreviewsAreCopiedByteForByteWithOnlyTheOrientationAdded) {
  if (!have_tool("djpeg") || !have_tool("exiftool")) GTEST_SKIP() << "djpeg and exiftool check the cache files";
  // A DNG as converters write it: a 16-bit mosaic of a few megabytes, then a
  // full-size JPEG preview. The file states orientation 1, so the cache file
  // is the preview itself.
  const std::string preview = fixtures::make_jpeg({.width = 1200, .height = 800, .quality = 85});
  const std::string dng = write("DSC_1.dng", fixtures::make_dng_with_jpeg_preview(1200, 800, preview, 1200, 800));
  auto upright = display(dng);
  ASSERT_TRUE(upright.ok()) << upright.error();
  EXPECT_EQ(testing::read_all(*upright), preview);
  Seen seen = seen_by_other_tools(*upright);
  EXPECT_EQ(seen.size, "1200x800");
  EXPECT_EQ(seen.orientation, "");

  // A portrait NEF: of its previews (160 x 120 and 1200 x 800, neither with
  // EXIF) the larger one is copied and gets one Exif segment with the file's
  // orientation; without that segment it is the preview byte for byte.
  const std::string nef_bytes = fixtures::make_nef_like({.orientation = 6});
  auto portrait = display(write("DSC_2.NEF", nef_bytes));
  ASSERT_TRUE(portrait.ok()) << portrait.error();
  seen = seen_by_other_tools(*portrait);
  EXPECT_EQ(seen.size, "1200x800");
  EXPECT_EQ(seen.orientation, "6\n");
  std::string cached = testing::read_all(*portrait);
  const std::size_t exif = cached.find("\xFF\xE1");
  ASSERT_NE(exif, std::string::npos);
  ASSERT_EQ(cached.compare(exif + 4, 6, std::string("Exif\0\0", 6)), 0);
  const std::size_t length = (static_cast<std::uint8_t>(cached[exif + 2]) << 8) | static_cast<std::uint8_t>(cached[exif + 3]);
  cached.erase(exif, 2 + length);
  EXPECT_NE(nef_bytes.find(cached), std::string::npos);

  // Both are cache files under their content key, with nothing left beside.
  for (const auto& path : {*upright, *portrait}) {
    const std::string name = path.substr(cache_dir().size() + 1);
    EXPECT_EQ(path.rfind(cache_dir() + "/", 0), 0u);
    EXPECT_EQ(name.size(), 20u) << name;
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 16u) << name;
    EXPECT_EQ(name.substr(16), ".jpg");
  }
  EXPECT_EQ(cache_entries().size(), 2u);
}

TEST_F(DisplayTest, AFifoNamedLikeARawFileIsAnErrorNotAWait) {
  // The preview road reads the file in pieces and the DNG directory through
  // libtiff: neither may open a FIFO and wait there for a writer.
  for (const char* name : {"pipe.dng", "pipe.nef"}) {
    const std::string fifo = dir.at(name);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    auto answer = testing::answer_within(fifo, std::chrono::seconds(5), [&] { return display(fifo); });
    ASSERT_TRUE(answer.has_value()) << name << " waited for a writer";
    EXPECT_FALSE(answer->ok()) << name;
    EXPECT_TRUE(cache_entries().empty()) << name;
  }
}

TEST_F(DisplayTest, SmallNikonPreviewsAreDevelopedOthersAreUsed) {
  const std::string small = fixtures::make_nef_like({.previews = {{160, 120}}});
  // The quick development needs de-mosaiced data; this file has none.
  auto nef = display(write("DSC_4.NEF", small));
  ASSERT_FALSE(nef.ok());
  EXPECT_EQ(nef.error().rfind("RAW decode: ", 0), 0u) << nef.error();
  auto cr2 = display(write("IMG_4.CR2", small));
  ASSERT_TRUE(cr2.ok()) << cr2.error();
  EXPECT_EQ(read_jpeg_header(testing::read_all(*cr2))->width, 160u);
}

TEST_F(DisplayTest, DngUsesItsPreviewDirectoryAndOtherExtensionsDevelop) {
  const std::string dng = fixtures::make_dng({.orientation = 3});
  auto preview = display(write("a.dng", dng));
  ASSERT_TRUE(preview.ok()) << preview.error();
  const std::string bytes = testing::read_all(*preview);
  EXPECT_EQ(read_jpeg_header(bytes)->width, 64u);
  EXPECT_EQ(*orientation_of_container(bytes, kShownOrientation), 3u);
  // The same bytes as .cr2: no DNG preview step, no embedded JPEG, so LibRaw
  // develops the file (already upright: no orientation in the JPEG).
  auto developed = display(write("a.cr2", dng));
  ASSERT_TRUE(developed.ok()) << developed.error();
  const std::string dev = testing::read_all(*developed);
  EXPECT_EQ(read_jpeg_header(dev)->width, 128u);
  EXPECT_EQ(*orientation_of_container(dev, kShownOrientation), 1u);
}

TEST_F(DisplayTest, FailedWritesLeaveNoTemporaryFile) {
  const std::string tiff = write("t.tif", fixtures::make_tiff({}));
  {
    fs::ScopedFault rename_fails([](fs::Op op, std::string_view) { return op == fs::Op::rename ? ENOSPC : 0; });
    EXPECT_EQ(display(tiff).error(), "No space left on device (os error 28)");
  }
  EXPECT_TRUE(cache_entries().empty());
  // The embedded preview of a RAW file is written without waiting for the
  // disk, and still under a temporary name that a failure removes.
  {
    const std::string nef = write("DSC_9.nef", fixtures::make_nef_like({}));
    fs::ScopedFault rename_fails([](fs::Op op, std::string_view) { return op == fs::Op::rename ? ENOSPC : 0; });
    EXPECT_EQ(display(nef).error(), "No space left on device (os error 28)");
  }
  EXPECT_TRUE(cache_entries().empty());
  {
    fs::ScopedFault create_fails([](fs::Op op, std::string_view) { return op == fs::Op::create_dir ? EACCES : 0; });
    EXPECT_EQ(display(tiff).error(), "Permission denied (os error 13)");
  }
  EXPECT_EQ(display(write("broken.heic", "not a heif")).error().empty(), false);
}

TEST_F(DisplayTest, SetJpegOrientation) {
  const std::string plain = fixtures::make_jpeg({});
  EXPECT_EQ(*set_jpeg_orientation(plain, 0), plain);
  EXPECT_EQ(*set_jpeg_orientation(plain, 1), plain);
  const std::string upright = fixtures::make_jpeg({.orientation = 1});
  EXPECT_EQ(*set_jpeg_orientation(upright, 6), upright);

  auto turned = set_jpeg_orientation(plain, 6);
  ASSERT_TRUE(turned.ok()) << turned.error();
  EXPECT_EQ(*orientation_of_container(*turned, kShownOrientation), 6u);
  auto file = JpegFile::parse(*turned);
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file->segments()[3].marker, 0xE1);
  EXPECT_TRUE(decode_jpeg(*turned).ok());

  // An EXIF block with an invalid orientation keeps its other fields.
  auto rewritten = set_jpeg_orientation(fixtures::make_jpeg({.orientation = 9}), 8);
  ASSERT_TRUE(rewritten.ok());
  auto exif = parse_exif(*JpegFile::parse(*rewritten)->exif());
  ASSERT_TRUE(exif.ok());
  EXPECT_EQ(orientation_field(*exif, kShownOrientation), 8u);
  ASSERT_NE(exif->find(ExifIfd::primary, 0x010F), nullptr);

  EXPECT_FALSE(set_jpeg_orientation("not a jpeg", 6).ok());
}

TEST_F(DisplayTest, TwoThreadsAskingForOneImageBuildItOnce) {
  const std::string heic = write("together.heic", fixtures::make_heic({}));
  std::atomic<int> writes{0};
  fs::ScopedFault count([&](fs::Op op, std::string_view path) {
    if (op == fs::Op::write && path.find(cache_dir()) == 0) ++writes;
    return 0;
  });
  std::vector<std::string> answers(4);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      auto answer = display(heic);
      answers[i] = answer ? *answer : answer.error();
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(writes.load(), 1);
  for (const auto& a : answers) EXPECT_EQ(a, answers[0]);
}

TEST_F(DisplayTest, LoadForProcessingPicksTheFullQualitySource) {
  records::Sidecar record;
  record.rating = 9;
  const std::string jpeg = write("a.jpg", fixtures::make_jpeg({}));
  auto jpeg_source = load_for_processing(jpeg, record);
  ASSERT_TRUE(jpeg_source.ok());
  EXPECT_EQ(jpeg_source->path, jpeg);
  EXPECT_EQ(jpeg_source->record.rating, 5);
  EXPECT_EQ(record.rating, 9);

  auto raw_source = load_for_processing(write("b.dng", fixtures::make_dng({})), record);
  ASSERT_TRUE(raw_source.ok()) << raw_source.error();
  EXPECT_EQ(raw_source->path.rfind(cache_dir() + "/generic-raw-", 0), 0u);

  auto tiff_source = load_for_processing(write("c.tif", fixtures::make_tiff({})), record);
  ASSERT_TRUE(tiff_source.ok());
  EXPECT_EQ(tiff_source->path.substr(tiff_source->path.size() - 4), ".jpg");

  const std::string nef = write("d.NEF", fixtures::make_nef_like({}));
  EXPECT_EQ(load_for_processing(nef, record).error(), "Nikon SDKが導入されていません。SDK対応版のアプリが必要です。");

  // With the SDK: a full-size 8-bit render with the record's Nikon settings
  // (as shot without any), and nothing of the generic develop left to apply.
  std::vector<std::string> requests;
  set_nikon_renderer([&](const std::string& path, const records::NikonDevelop& settings, bool preview,
                         bool sixteen_bit) -> Result<std::string> {
    requests.push_back(path + (preview ? " preview" : "") + (sixteen_bit ? " 16" : "") + " " +
                       records::write_nikon_develop_json(settings));
    return std::string("/cache/render.png");
  });
  record.develop.exposure = 1.5f;
  record.develop.tone_profile = "vivid";
  auto as_shot = load_for_processing(nef, record);
  record.develop.nikon = records::NikonDevelop{-0.7f, 512, 2, 4, 3};
  auto developed = load_for_processing(nef, record);
  set_nikon_renderer(nullptr);
  ASSERT_TRUE(as_shot.ok()) << as_shot.error();
  ASSERT_TRUE(developed.ok()) << developed.error();
  EXPECT_EQ(as_shot->path, "/cache/render.png");
  EXPECT_EQ(as_shot->record.develop, records::Develop{});
  EXPECT_EQ(developed->record.develop.exposure, 0);
  EXPECT_EQ(developed->record.develop.tone_profile, "standard");
  EXPECT_EQ(developed->record.rating, 5);
  EXPECT_EQ(requests, (std::vector<std::string>{
                          nef + " {\"exposure\":0.0,\"whiteBalance\":1,\"pictureControl\":1,\"noiseReduction\":1,"
                                "\"activeDLighting\":1}",
                          nef + " {\"exposure\":-0.7,\"whiteBalance\":512,\"pictureControl\":2,\"noiseReduction\":4,"
                                "\"activeDLighting\":3}"}));
}

}  // namespace
}  // namespace quorvel::pipeline
