// overwrite_image as one step for the file: a nearly full disk, a kill before
// the last rename, the file's mode, owner and links, the names of files the
// user already has, and the record that must forget the edits it baked in.
// exiftool reads what was written.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "browser/scanner.h"
#include "browser/taken_at_cache.h"
#include "core/file_ops.h"
#include "core/json.h"
#include "fixtures/fixtures.h"
#include "container/containers.h"
#include "pipeline/codecs/decode.h"
#include "container/exif.h"
#include "container/format.h"
#include "pipeline/sdk/nikon_renderer.h"
#include "pipeline/export/overwrite.h"
#include "pipeline_commands.h"
#include "pipeline_support.h"
#include "records/sidecar_store.h"
#include "shell/app_folders.h"
#include "shell/update_coordination.h"

namespace quorvel::pipeline {
namespace {

using pipeline_testing::have_tool;
using pipeline_testing::run;
using testing::read_all;

// A photo as cameras write them: EXIF with Make, Orientation and the capture
// time, and a colour profile large enough to take two APP2 segments.
std::string camera_jpeg(std::uint32_t width, std::uint32_t height, std::uint16_t orientation,
                        const std::string& profile) {
  JpegFile file = *JpegFile::parse(
      fixtures::make_jpeg({.width = width, .height = height, .quality = 95, .icc = profile}));
  Exif exif;
  exif.fields.push_back({ExifIfd::primary, 0x010F, kAscii, 8, std::string("Quorvel\0", 8)});
  exif.fields.push_back(short_field(ExifIfd::primary, kOrientationTag, orientation));
  exif.fields.push_back({ExifIfd::exif, 36867, kAscii, 20, std::string("2024:05:06 07:08:09\0", 20)});
  file.segments().insert(file.segments().begin() + 1, JpegFile::exif_segment(*write_exif(exif)));
  return *file.serialize();
}

std::string listing_of(const std::string& folder) { return run("ls -A " + folder).value_or("<failed>"); }

// A tmpfs of the given size over `folder`, unmounted when it goes.
class SmallDisk {
 public:
  SmallDisk(std::string folder, std::size_t bytes) : folder_(std::move(folder)) {
    const std::string options = "size=" + std::to_string(bytes);
    mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    if (!mounted_) error_ = std::strerror(errno);
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

  // Fills the disk with `filler` until only about `free_bytes` remain.
  void leave_free(const std::string& filler, std::uint64_t free_bytes) const {
    (void)fs::remove_file(filler);
    struct statvfs info {};
    ASSERT_EQ(::statvfs(folder_.c_str(), &info), 0);
    const std::uint64_t available = std::uint64_t(info.f_bavail) * info.f_frsize;
    const std::uint64_t fill = available > free_bytes ? available - free_bytes : 0;
    ASSERT_TRUE(fs::atomic_write(filler, std::string(fill, 'x')).ok());
  }

 private:
  std::string folder_;
  bool mounted_ = false;
  std::string error_;
};

class OverwriteTest : public pipeline_testing::ExportTest {
 protected:
  Result<Json> overwrite(const std::string& image, Json sidecar) {
    return call("overwrite_image", {{"imagePath", image}, {"sidecar", std::move(sidecar)}});
  }
};

const Json kQuarterTurn = {{"transform", {{"orientationRotation", 90}, {"rotation", 0.0}}}};

// Whatever room the disk has left, the overwrite either writes the whole
// file, metadata included, or fails, says so and leaves the photo as it was.
TEST_F(OverwriteTest, ANearlyFullDiskNeverCostsThePhotoOrItsMetadata) {
  if (!have_tool("exiftool")) GTEST_SKIP() << "exiftool missing";
  const std::string folder = dir.mkdir("disk");
  SmallDisk disk(folder, 1 << 20);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (" << disk.error() << ")";
  const std::string profile = fixtures::icc_profile(70000);
  const std::string original = camera_jpeg(256, 192, 6, profile);
  const std::string photo = folder + "/photo.jpg", filler = folder + "/filler";
  ASSERT_TRUE(fs::atomic_write(photo, original).ok());

  int failures = 0;
  bool written = false;
  for (std::uint64_t room = 0; room <= 2 * original.size() + 65536 && !written; room += 4096) {
    disk.leave_free(filler, room);
    auto reply = overwrite(photo, kQuarterTurn);
    if (!reply.ok()) {
      ++failures;
      EXPECT_EQ(reply.error(), "No space left on device (os error 28)") << room;
      EXPECT_TRUE(read_all(photo) == original) << room;
      EXPECT_EQ(listing_of(folder), "filler\nphoto.jpg\n") << room;
      continue;
    }
    written = true;
    EXPECT_EQ(exiftool("-Make " + photo), "Quorvel\n");
    EXPECT_EQ(exiftool("-DateTimeOriginal " + photo), "2024:05:06 07:08:09\n");
    EXPECT_EQ(exiftool("-n -Orientation " + photo), "1\n");
    EXPECT_NE(exiftool("-ICC_Profile:ProfileDescription " + photo), "\n");
    EXPECT_TRUE(JpegFile::parse(read_all(photo))->icc_profile() == profile);
    EXPECT_EQ(decoded(photo).width(), 256u);  // upright (192 wide), then turned
    EXPECT_EQ(listing_of(folder), "filler\nphoto.jpg\n");
  }
  EXPECT_TRUE(written);
  EXPECT_GT(failures, 0);
}

// A process killed at any of the overwrite's renames leaves the photo
// untouched and nothing that the folder listing would show as a photo.
TEST_F(OverwriteTest, AKillAtAnyStepLeavesNoPhotoBehind) {
  const std::string folder = dir.mkdir("photos");
  const std::string photo = folder + "/a2.jpg";
  const std::string original = fixtures::make_jpeg({.orientation = 6});
  for (int kill_at = 1;; ++kill_at) {
    ASSERT_TRUE(fs::atomic_write(photo, original).ok());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int renames = 0;
      fs::ScopedFault kill([&](fs::Op op, std::string_view) -> int {
        if (op == fs::Op::rename && ++renames == kill_at) ::_exit(9);
        return 0;
      });
      (void)overwrite_image_file(photo, records::Sidecar{});
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 0) break;  // the overwrite has fewer renames than that
    EXPECT_EQ(WEXITSTATUS(status), 9);
    EXPECT_TRUE(read_all(photo) == original) << "killed at rename " << kill_at;

    browser::TakenAtCache cache;
    std::atomic<bool> cancel = false;
    auto listing = browser::scan_folder(browser::ListingRequest{.path = folder}, cancel, nullptr, nullptr, cache);
    ASSERT_TRUE(listing.ok()) << listing.error();
    EXPECT_EQ(listing->images, std::vector<std::string>{photo}) << "killed at rename " << kill_at;
  }
}

// As the rating and XMP writers do: the photo keeps who may read it and who
// owns it, and a link stays a link to the file that gets the new pixels.
TEST_F(OverwriteTest, ModeOwnerAndLinksAreKept) {
  const std::string real = dir.mkdir("real"), shown = dir.mkdir("shown");
  const std::string photo = real + "/private.jpg", link = shown + "/private.jpg";
  ASSERT_TRUE(fs::atomic_write(photo, fixtures::make_jpeg({.width = 96, .height = 64})).ok());
  ASSERT_EQ(::chmod(photo.c_str(), 0600), 0);
  const bool can_give_away = ::chown(photo.c_str(), 4321, 4321) == 0;
  ASSERT_EQ(::symlink(photo.c_str(), link.c_str()), 0);

  ASSERT_TRUE(overwrite(link, kQuarterTurn).ok());
  struct stat l {};
  ASSERT_EQ(::lstat(link.c_str(), &l), 0);
  EXPECT_TRUE(S_ISLNK(l.st_mode));
  EXPECT_EQ(decoded(photo).width(), 64u);  // the file behind the link was turned
  const struct stat st = pipeline_testing::stat_of(photo);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  if (can_give_away) {
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4321u);
  }
  EXPECT_EQ(listing_of(real), "private.jpg\n");
  EXPECT_EQ(listing_of(shown), "private.jpg\n");
}

// Files whose names a fixed temporary scheme would have taken.
TEST_F(OverwriteTest, FilesOfTheUserWithTemporaryLookingNamesAreLeftAlone) {
  const std::string photo = write("DSC1.jpg", fixtures::make_jpeg({}));
  const std::string theirs[] = {write("DSC1.__obout.jpg", "mine 1"), write("DSC1.__obout.tmp", "mine 2"),
                                write("DSC1.tmp", "mine 3"), write("DSC1.__obout.obtmp", "mine 4")};
  ASSERT_TRUE(overwrite(photo, kQuarterTurn).ok());
  const std::string in_out[] = {dir.write("out/DSC1.tmp", "mine 5"), dir.write("out/DSC_1.nikon-icc.tmp", "mine 6"),
                                dir.write("out/DSC_1.tmp", "mine 7")};
  const Json replacing = {{"appendIfExists", false}};
  for (const char* format : {"png", "webp", "tiff8", "jpeg"}) ASSERT_TRUE(export_as(photo, format, replacing).ok()) << format;

  // The Nikon road embeds the SDK's profile after encoding.
  dir.write("sdk/Profiles/NKsRGB.icm", fixtures::icc_profile());
  ASSERT_TRUE(shell::set_nikon_sdk_folder(dir.at("sdk")));
  const std::string render = write("render.png", fixtures::make_png({}));
  set_nikon_renderer([&](const std::string&, const records::NikonDevelop&, bool, bool) -> Result<std::string> {
    return render;
  });
  const std::string nef = write("DSC_1.NEF", fixtures::make_nef_like({}));
  for (const char* format : {"png", "webp"}) ASSERT_TRUE(export_as(nef, format, replacing).ok()) << format;

  int n = 1;
  for (const auto& path : theirs) EXPECT_EQ(read_all(path), "mine " + std::to_string(n++)) << path;
  for (const auto& path : in_out) EXPECT_EQ(read_all(path), "mine " + std::to_string(n++)) << path;
  EXPECT_EQ(listing_of(out),
            "DSC1.jpg\nDSC1.png\nDSC1.tif\nDSC1.tmp\nDSC1.webp\nDSC_1.nikon-icc.tmp\nDSC_1.png\nDSC_1.tmp\nDSC_1.webp\n");
}

// The edits now live in the pixels: the record keeps the marks and forgets
// the edits, so nothing applies them a second time.
TEST_F(OverwriteTest, TheRecordForgetsTheEditsItBaked) {
  const std::string photo = write("wide.jpg", fixtures::make_jpeg({.width = 600, .height = 400}));
  records::Sidecar record;
  record.rating = 4;
  record.label = "red";
  record.selection_status = "picked";
  record.transform.crop = records::CropRect{0.25f, 0.25f, 0.5f, 0.5f};
  record.develop.exposure = 0.5f;
  ASSERT_TRUE(records::save_sidecar_file(photo, record).ok());
  ASSERT_TRUE(overwrite(photo, records::sidecar_json(record)).ok());
  EXPECT_EQ(decoded(photo).width(), 300u);

  auto stored = records::load_sidecar_file(photo);
  ASSERT_TRUE(stored.ok() && *stored) << (stored.ok() ? "no record" : stored.error());
  EXPECT_EQ((*stored)->rating, 4);
  EXPECT_EQ((*stored)->label, "red");
  EXPECT_EQ((*stored)->selection_status, "picked");
  EXPECT_EQ((*stored)->transform, records::Transform{});
  EXPECT_EQ((*stored)->develop, records::Develop{});
  auto exported = export_as(photo, "png", {{"sidecar", records::sidecar_json(**stored)}});
  ASSERT_TRUE(exported.ok()) << exported.error();
  EXPECT_EQ(decoded(*exported).width(), 300u);  // not cut to 150 a second time

  // A record that held nothing but the edits goes.
  const std::string plain = write("plain.jpg", fixtures::make_jpeg({}));
  records::Sidecar turned;
  turned.transform.orientation_rotation = 90;
  ASSERT_TRUE(records::save_sidecar_file(plain, turned).ok());
  ASSERT_TRUE(overwrite(plain, records::sidecar_json(turned)).ok());
  EXPECT_FALSE(*records::load_sidecar_file(plain));
}

// The rewritten file's EXIF describes it: its pixel dimensions are those of
// the cut or turned picture, as the export writes them, and it says upright.
TEST_F(OverwriteTest, TheExifDescribesTheRewrittenPicture) {
  if (!have_tool("exiftool")) GTEST_SKIP() << "exiftool missing";
  struct Case {
    const char* name;
    std::uint16_t orientation;
    Json sidecar;
    const char* sizes;  // IFD0 width and height, then the Exif IFD's
  } cases[] = {
      {"no edit", 1, Json::object(), "600\n400\n600\n400\n"},
      {"crop", 1, {{"transform", {{"crop", {{"x", 0.25}, {"y", 0.3}, {"width", 0.5}, {"height", 0.4}}}}}},
       "300\n160\n300\n160\n"},
      {"quarter turn", 1, kQuarterTurn, "400\n600\n400\n600\n"},
      {"stored turned", 6, Json::object(), "400\n600\n400\n600\n"},
  };
  for (const Case& c : cases) {
    JpegFile file = *JpegFile::parse(fixtures::make_jpeg({.width = 600, .height = 400, .quality = 95}));
    Exif exif;
    exif.fields.push_back({ExifIfd::primary, 256, kLong, 1, std::string("\x58\x02\0\0", 4)});
    exif.fields.push_back(short_field(ExifIfd::primary, 257, 400));
    exif.fields.push_back(short_field(ExifIfd::primary, kOrientationTag, c.orientation));
    exif.fields.push_back({ExifIfd::exif, 40962, kLong, 1, std::string("\x58\x02\0\0", 4)});
    exif.fields.push_back(short_field(ExifIfd::exif, 40963, 400));
    exif.fields.push_back(short_field(ExifIfd::exif, 40961, 65535));  // uncalibrated: the profile says
    file.segments().insert(file.segments().begin() + 1, JpegFile::exif_segment(*write_exif(exif)));
    std::string file_name = std::string("sizes-") + c.name + ".jpg";
    std::replace(file_name.begin(), file_name.end(), ' ', '-');
    const std::string photo = write(file_name, *file.serialize());

    auto reply = overwrite(photo, c.sidecar);
    ASSERT_TRUE(reply.ok()) << c.name << ": " << reply.error();
    EXPECT_EQ(exiftool("-n -IFD0:ImageWidth -IFD0:ImageHeight -ExifIFD:ExifImageWidth -ExifIFD:ExifImageHeight " +
                       photo),
              c.sizes)
        << c.name;
    EXPECT_EQ(exiftool("-n -Orientation " + photo), "1\n") << c.name;
    // The pixels keep their numbers and their profile, so the colour space stays as declared.
    EXPECT_EQ(exiftool("-n -ColorSpace " + photo), "65535\n") << c.name;
  }
}

}  // namespace
}  // namespace quorvel::pipeline
