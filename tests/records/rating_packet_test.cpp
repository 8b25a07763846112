/*
 * Checks how a rating and a label get into a JPEG as an XMP packet while its other contents stay
 * as they were. The packet's text comes first, then the segment walk over whole and damaged files,
 * then writing to files on disk, and last the way from saving or deleting a record to its JPEG.
 * Where the form is fixed, bytes are compared; elsewhere exiftool, exiv2 and djpeg read the
 * result, so these tools must be installed.
 */
#include "records/rating_packet.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "core/file_ops.h"
#include "photo_fixtures.h"
#include "container/containers.h"
#include "container/jpeg_walk.h"
#include "records/sidecar_store.h"
#include "records/xmp_merge.h"
#include "support/command_harness.h"
#include "support/shell_run.h"
#include "support/temp_dir.h"

namespace quorvel::records {
namespace {

// The zero byte is part of the identifier. It is appended as a char, because a string made from
// the literal alone would end before it.
const std::string kXmpId = std::string("http://ns.adobe.com/xap/1.0/") + '\0';

using pipeline::JpegFile;
using pipeline::JpegSegment;

using Run = testing::ShellRun;

// Error messages are dropped, so a tool that is absent shows only by its exit status and empty
// output.
Run run(const std::string& command) { return testing::run_shell(command + " 2>/dev/null"); }

// Single quotes keep the shell from reading spaces or dollar signs in the path. The path itself
// must not contain a single quote, which would end the quoting early.
std::string quoted(const std::string& path) { return "'" + path + "'"; }

// What exiftool reads from the file's XMP.
Json exiftool_xmp(const std::string& path) {
  // With -j exiftool prints an array with one object for each file, hence the first element.
  // Output that does not parse, or an empty array, becomes a null value.
  Run r = run("exiftool -j -XMP:Rating -XMP:Label -XMP:Subject -XMP:Description " + quoted(path));
  auto parsed = parse_json(r.out);
  if (!parsed || !parsed->is_array() || parsed->empty()) return Json();
  return (*parsed)[0];
}

// Standard XMP segments in exiv2's structure listing: the namespace, its zero
// byte (shown as ".") and the packet.
int exiv2_xmp_segments(const std::string& path) {
  Run r = run("exiv2 -pS " + quoted(path));
  int count = 0;
  std::size_t at = 0;
  // The dot and the < at the end of the search text leave out a namespace that has no zero byte
  // and packet behind it.
  while ((at = r.out.find("http://ns.adobe.com/xap/1.0/.<", at)) != std::string::npos) {
    ++count;
    // Searching on from one byte past the match keeps find from returning the same place for ever.
    ++at;
  }
  return count;
}

// The decoded picture does not depend on the metadata, so equal output means that the image data
// still decodes to the same pixels.
std::string decoded_pixels(const std::string& path) { return run("djpeg -ppm " + quoted(path)).out; }

struct timespec mtime_of(const std::string& path) {
  struct stat st;
  ::stat(path.c_str(), &st);
  return st.st_mtim;
}

std::vector<JpegSegment> segments_of(const std::string& path) {
  auto parsed = JpegFile::parse(testing::read_all(path), kRecordsWalk);
  // An ASSERT is not possible in a function that returns a value, so a failed parse is reported
  // here and an empty list returned.
  EXPECT_TRUE(parsed.ok());
  return parsed.ok() ? parsed->segments() : std::vector<JpegSegment>{};
}

bool starts_with(const JpegSegment& s, std::string_view prefix) {
  // EXIF and XMP both use the marker E1 (APP1), so only the start of the contents tells them
  // apart. Contents shorter than the prefix compare as unequal.
  return s.marker == 0xE1 && std::string_view(s.contents).substr(0, prefix.size()) == prefix;
}

std::vector<std::string> files_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(RatingPacket, ExactText) {
  EXPECT_EQ(jpeg_rating_packet(3, "purple"),
            "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
            "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
            "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"><xmp:Rating>3</xmp:Rating><xmp:Label>Purple</xmp:Label>"
            "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>");
  // Both elements are there even without any marks, with 0 and an empty text.
  EXPECT_NE(jpeg_rating_packet(0, std::nullopt).find("<xmp:Rating>0</xmp:Rating><xmp:Label></xmp:Label>"),
            std::string::npos);
  // Label names are matched in lower case: purple above is written as Purple, but Red is no known
  // label and gives the same empty element as none.
  EXPECT_NE(jpeg_rating_packet(5, "Red").find("<xmp:Label></xmp:Label>"), std::string::npos);
}

TEST(JpegSegments, RoundTripKeepsEveryByteFromTheScanOn) {
  const std::string jpeg = fixtures::insert_app1(fixtures::make_jpeg(32, 24, 3), fixtures::exif_app1_contents("II*"));
  // The trailer holds a start-of-image marker and a zero byte and ends in a lone FF, all of which
  // would disturb a walk that went on past the scan. The length of 28 is given because the zero
  // byte would otherwise end the string.
  const std::string with_trailer = jpeg + std::string("\xFF\xD8second image and a video\0\xFF", 28);
  auto parsed = JpegFile::parse(with_trailer, kRecordsWalk);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(*parsed->serialize(), with_trailer);
  EXPECT_EQ(parsed->segments().front().marker, 0xE0);
  pipeline::MemoryTiff bytes(with_trailer);
  const auto walked = pipeline::walk_jpeg_segments(bytes, kRecordsWalk, [](const auto&) { return true; });
  ASSERT_TRUE(walked.ok());
  // rest is the offset of the FF of the start-of-scan marker itself, so a rewrite can copy
  // everything from there on unchanged.
  EXPECT_EQ(with_trailer.substr(walked->rest, 2), "\xFF\xDA");

  // Lengths are spelled out where a string holds zero bytes. In the third case the length field
  // says 16, which includes its own two bytes, so 14 bytes should follow but only 5 do. The last
  // three have an end of image, nothing at all, or no FF where the first segment should start.
  for (std::string bad : {std::string("not a jpeg"), std::string("\xFF\xD8\xFF\xE1\x00", 5),
                          std::string("\xFF\xD8\xFF\xE1\x00\x10short", 11), std::string("\xFF\xD8\xFF\xD9", 4),
                          std::string("\xFF\xD8", 2), std::string("\xFF\xD8\x00\x00", 4)})
    EXPECT_FALSE(JpegFile::parse(bad, kRecordsWalk).ok()) << bad.size();
}

// The JPEG reading of the rating packet and the XMP export, over damaged
// files: what each becomes with our packet added after its EXIF segment (the
// segments in their standard form, without fill bytes, everything from the
// start-of-scan marker on as it was), or the text it fails with.
TEST(JpegSegments, DamagedFilesGiveTheRecordsTexts) {
  using fixtures::jpeg_segment;
  const std::string soi("\xFF\xD8", 2), ff("\xFF", 1);
  // The bytes behind the scan hold markers as well and end in an FF. They have to come out
  // unchanged in each case that is rewritten.
  const std::string scan = jpeg_segment(0xDA, std::string(10, '\0')) + "scan data\xFF\xD9" + "trailer\xFF\xD8\xFF";
  const std::string app0 = jpeg_segment(0xE0, std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14));
  const std::string exif = jpeg_segment(0xE1, fixtures::exif_app1_contents("II*"));
  const std::string ours = jpeg_rating_packet(2, "green");
  const std::string xmp = jpeg_segment(0xE1, kXmpId + ours);
  // The Japanese words say that the JPEG cannot be parsed; the reason and the byte offset follow.
  auto damaged = [](const std::string& what, std::size_t offset) {
    return "JPEGを解析できません: " + what + " (offset " + std::to_string(offset) + ")";
  };
  // In this order the texts say that the file ends before the start of scan, that there is no
  // marker, that an invalid marker stands before the image data, and that the file is no JPEG for
  // want of a start-of-image marker. The last one is expected without an offset.
  const std::string kNoScan = "SOSの前にファイルが終わっています";
  const std::string kNoMarker = "マーカーがありません";
  const std::string kStray = "画像データの前に不正なマーカーがあります";
  const std::string kNotJpeg = "JPEGではありません: SOIマーカーがありません";
  // The start of image has 2 bytes and this APP0 segment 18 (marker 2, length 2, contents 14), so
  // the value is 20. A failure about a length or a cut segment points behind the marker, here at
  // 22. A bad marker is reported at its first FF, fill bytes included, and a missing scan at the
  // end of the file.
  const std::size_t after_app0 = soi.size() + app0.size();
  struct Case {
    const char* what;
    std::string file;
    std::string answer;  // the rewritten file, or the failure
  };
  // Without EXIF the packet goes directly behind the start of image, even ahead of APP0. The
  // markers 01 and D3 have no length field and are carried over as two bare bytes. An FF may be
  // repeated as filling before a marker, so a file ending in FF bytes lacks its scan, whereas any
  // other byte in a marker's place is an error.
  const Case cases[] = {
      {"a camera JPEG", soi + app0 + exif + scan, soi + app0 + exif + xmp + scan},
      {"no EXIF segment", soi + app0 + scan, soi + xmp + app0 + scan},
      {"fill bytes before segments", soi + ff + ff + app0 + ff + exif + scan, soi + app0 + exif + xmp + scan},
      {"fill bytes before the scan", soi + app0 + ff + ff + scan, soi + xmp + app0 + scan},
      {"TEM and restart markers", soi + "\xFF\x01" + ff + "\xFF\xD3" + app0 + scan,
       soi + xmp + "\xFF\x01\xFF\xD3" + app0 + scan},
      {"a cut segment", soi + app0 + jpeg_segment(0xFE, "comment").substr(0, 6),
       damaged("セグメントが途中で終わっています", after_app0 + 2)},
      {"a cut EXIF segment", soi + app0 + exif.substr(0, 12), damaged("セグメントが途中で終わっています", after_app0 + 2)},
      {"a cut length", soi + app0 + std::string("\xFF\xE1\x00", 3), damaged("セグメント長がありません", after_app0 + 2)},
      {"a length below 2", soi + app0 + std::string("\xFF\xE1\x00\x01", 4) + scan,
       damaged("セグメント長が不正です", after_app0 + 2)},
      {"no scan", soi + app0, damaged(kNoScan, after_app0)},
      {"only a start of image", soi, damaged(kNoScan, 2)},
      {"an FF at the end", soi + app0 + ff, damaged(kNoScan, after_app0 + 1)},
      {"fill bytes at the end", soi + app0 + ff + ff + ff, damaged(kNoScan, after_app0 + 3)},
      {"one byte other than FF at the end", soi + app0 + "x", damaged(kNoMarker, after_app0)},
      {"junk between segments", soi + app0 + "junk" + scan, damaged(kNoMarker, after_app0)},
      {"a second start of image", soi + app0 + soi + scan, damaged(kStray, after_app0)},
      {"a second start of image after fill bytes", soi + app0 + ff + ff + soi + scan, damaged(kStray, after_app0)},
      {"an end of image before the scan", soi + app0 + "\xFF\xD9" + exif + scan, damaged(kStray, after_app0)},
      {"00 after FF", soi + app0 + std::string("\xFF\x00\x00\x04zz", 6) + scan,
       damaged("不正なマーカーです", after_app0)},
      {"00 after fill bytes", soi + ff + std::string("\xFF\x00", 2) + scan, damaged("不正なマーカーです", 2)},
      {"no start of image", app0 + exif + scan, kNotJpeg},
      {"an empty file", "", kNotJpeg},
      {"one FF", ff, kNotJpeg},
  };
  for (const auto& c : cases) {
    // The last argument holds the caller's own texts for failures. None of them may turn up here,
    // since each damaged file has to fail with the text of the walk.
    const auto rewritten =
        jpeg_with_xmp(c.file, ours, XmpPlace::after_exif, {{"unreadable", "unwritable"}, "too large"});
    // The rewritten bytes and the error text share one string, so a file that should fail but is
    // rewritten shows up as a difference too.
    EXPECT_EQ(rewritten.ok() ? *rewritten : rewritten.error(), c.answer) << c.what;
  }
}

struct JpegFolder {
  testing::TempDir dir;
  std::string add(const std::string& name, const std::string& bytes) { return dir.write(name, bytes); }
};

TEST(RatingStep, PlacementBesideExifOrFirst) {
  JpegFolder f;
  const std::string with_exif =
      f.add("exif.jpg", fixtures::insert_app1(fixtures::make_jpeg(16, 16), fixtures::exif_app1_contents(
                                                                              fixtures::exif_tiff("2020:01:01 00:00:00"))));
  const auto before = segments_of(with_exif);
  ASSERT_TRUE(write_jpeg_rating(with_exif, 3, "purple").ok());
  auto after = segments_of(with_exif);
  ASSERT_EQ(after.size(), before.size() + 1);
  EXPECT_EQ(after[0].marker, 0xE0);
  EXPECT_TRUE(starts_with(after[1], std::string("Exif\0\0", 6)));
  EXPECT_EQ(after[2].contents, kXmpId + jpeg_rating_packet(3, "purple"));
  // Segments behind the new packet have moved by one place, so after[3] is compared with
  // before[2].
  for (std::size_t i = 3; i < after.size(); ++i) EXPECT_EQ(after[i].contents, before[i - 1].contents);

  const std::string jfif = f.add("jfif.jpg", fixtures::make_jpeg(16, 16));
  ASSERT_TRUE(write_jpeg_rating(jfif, 0, std::nullopt).ok());
  auto first = segments_of(jfif);
  // This file has no EXIF segment, so the packet comes first and APP0 second.
  EXPECT_EQ(first[0].contents, kXmpId + jpeg_rating_packet(0, std::nullopt));
  EXPECT_EQ(first[1].marker, 0xE0);

  // Two of our packets become one; a bare namespace and an extended-XMP
  // segment are not standard XMP and stay where they are.
  std::string jpeg = fixtures::make_jpeg(16, 16);
  jpeg = fixtures::insert_app1(jpeg, kXmpId + jpeg_rating_packet(1, "red"));
  // The zero byte is left out on purpose here; without it the contents do not match the identifier
  // of an XMP segment.
  jpeg = fixtures::insert_app1(jpeg, "http://ns.adobe.com/xap/1.0/");
  // The literal is split behind \0 because the digits after it would otherwise be read as part of
  // the escape. 34 characters of namespace, the zero byte and 32 digits make the 67.
  jpeg = fixtures::insert_app1(jpeg, std::string("http://ns.adobe.com/xmp/extension/\0" "0123456789ABCDEF0123456789ABCDEF", 67));
  jpeg = fixtures::insert_app1(jpeg, kXmpId + jpeg_rating_packet(2, "blue"));
  const std::string two = f.add("two.jpg", jpeg);
  ASSERT_TRUE(write_jpeg_rating(two, 4, "green").ok());
  auto merged = segments_of(two);
  int xmp = 0;
  // Each match adds 1. The identifier includes its zero byte, so the bare namespace is not
  // counted.
  for (const auto& s : merged) xmp += starts_with(s, kXmpId);
  EXPECT_EQ(xmp, 1);
  EXPECT_EQ(merged[0].contents, kXmpId + jpeg_rating_packet(4, "green"));
  EXPECT_EQ(std::count_if(merged.begin(), merged.end(),
                          [](const JpegSegment& s) { return s.contents == "http://ns.adobe.com/xap/1.0/"; }),
            1);
  EXPECT_EQ(std::count_if(merged.begin(), merged.end(),
                          [](const JpegSegment& s) { return starts_with(s, "http://ns.adobe.com/xmp/extension/"); }),
            1);
  EXPECT_EQ(exiv2_xmp_segments(two), 1);
}

TEST(RatingStep, IndependentReadersSeeTheMarksAndUnchangedPixels) {
  JpegFolder f;
  const std::string trailer = "MPF second image follows";
  const std::string path = f.add(
      "IMG_0001.JPG", fixtures::insert_app1(fixtures::make_jpeg(64, 48, 5), fixtures::exif_app1_contents(
                                                                                fixtures::exif_tiff("2020:01:01 00:00:00"))) +
                          trailer);
  // A mode unlike the usual 0644 shows whether the rewritten file takes over the permissions of
  // the old one.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  {
    // The nanoseconds are set as well, so that a time kept only to the second could be noticed.
    const struct timespec times[2] = {{1600000000, 123456789}, {1600000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  const std::string pixels = decoded_pixels(path);
  // If djpeg were absent, both results would be empty and the comparison further down would pass
  // without having compared a picture.
  ASSERT_FALSE(pixels.empty());
  // Another program's keyword and caption, written beforehand.
  ASSERT_EQ(run("exiftool -q -overwrite_original -P -XMP-dc:Subject=Harbour -XMP-dc:Description=Dawn " + quoted(path))
                .status,
            0);
  // Taken after exiftool's own write, so a difference found below can come only from the save.
  const struct timespec before = mtime_of(path);

  ASSERT_TRUE(save_sidecar_record(path, [] {
                Sidecar s;
                s.rating = 4;
                s.label = "yellow";
                return s;
              }())
                  .ok());
  Json xmp = exiftool_xmp(path);
  EXPECT_EQ(xmp["Rating"], 4);
  EXPECT_EQ(xmp["Label"], "Yellow");
  EXPECT_EQ(xmp["Subject"], "Harbour");
  EXPECT_EQ(xmp["Description"], "Dawn");
  EXPECT_EQ(exiv2_xmp_segments(path), 1);
  EXPECT_EQ(decoded_pixels(path), pixels);
  const struct timespec after = mtime_of(path);
  EXPECT_EQ(after.tv_sec, before.tv_sec);
  EXPECT_EQ(after.tv_nsec, before.tv_nsec);
  const std::string bytes = testing::read_all(path);
  // Bytes behind the end of the image belong to the file too and must still be its last ones.
  EXPECT_EQ(bytes.substr(bytes.size() - trailer.size()), trailer);
  struct stat st;
  ::stat(path.c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // The quorvel folder holds the saved record. No temporary file may be left beside the photo.
  EXPECT_EQ(files_in(f.dir.path()), (std::vector<std::string>{"IMG_0001.JPG", "quorvel"}));

  // A later change keeps the keyword too, and our own properties change.
  ASSERT_TRUE(write_jpeg_rating(path, 1, std::nullopt).ok());
  xmp = exiftool_xmp(path);
  EXPECT_EQ(xmp["Rating"], 1);
  // The default makes a label that is absent and one that is empty count as the same.
  EXPECT_EQ(xmp.value("Label", std::string()), "");
  EXPECT_EQ(xmp["Subject"], "Harbour");
  EXPECT_EQ(decoded_pixels(path), pixels);
}

TEST(RatingStep, SaveDecidesByTheNormalisedMarks) {
  JpegFolder f;
  const std::string path = f.add("a.jpeg", fixtures::make_jpeg(16, 16));
  const std::string original = testing::read_all(path);
  // Only a develop setting is changed, so the record is written while its marks stay at the
  // default.
  Sidecar develop_only;
  develop_only.develop.exposure = 1;
  ASSERT_TRUE(save_sidecar_record(path, develop_only).ok());
  EXPECT_EQ(testing::read_all(path), original);  // rating 0, no label: the JPEG stays as it is

  Sidecar seven;
  seven.rating = 7;
  seven.label = "Red";  // not a label: stored as none
  ASSERT_TRUE(save_sidecar_record(path, seven).ok());
  auto segments = segments_of(path);
  // The rating of 7 is limited to 5. With no EXIF segment in this file, the packet is the first
  // segment.
  EXPECT_EQ(segments[0].contents, kXmpId + jpeg_rating_packet(5, std::nullopt));
  const std::string marked = testing::read_all(path);

  // 7 is stored as 5, which is what the file holds: no change to write.
  seven.develop.contrast = 10;
  // The contrast changes the record but not the marks. If the raw 7 were compared with the stored
  // 5, the JPEG would be written again at every save.
  ASSERT_TRUE(save_sidecar_record(path, seven).ok());
  EXPECT_EQ(testing::read_all(path), marked);
  Sidecar five = seven;
  five.rating = 5;
  ASSERT_TRUE(save_sidecar_record(path, five).ok());
  EXPECT_EQ(testing::read_all(path), marked);

  // Other formats never get a packet.
  const std::string png = f.add("b.PNG", "not touched");
  ASSERT_TRUE(save_sidecar_record(png, five).ok());
  EXPECT_EQ(testing::read_all(png), "not touched");
}

TEST(RatingStep, LinksWriteProtectionAndTemporaryNames) {
  JpegFolder f;
  const std::string real = f.add("real/IMG.JPG", fixtures::make_jpeg(16, 16));
  const std::string link = f.dir.at("IMG.jpg");
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
  ASSERT_TRUE(write_jpeg_rating(link, 2, "red").ok());
  struct stat st;
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  // A rename onto the link's own name would have put a regular file in its place. The link is
  // still a link, and the marks have reached the file it points to.
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(exiftool_xmp(real)["Rating"], 2);

  // A user's file with the name a fixed temporary would have is left alone, and
  // two spellings of one stem do not share a temporary file.
  const std::string user_file = f.add("real/IMG.obtmp", "mine");
  // IMG.JPG and IMG.jpeg differ only in their extension, so a temporary name made from the stem
  // alone would be the same for both.
  const std::string other = f.add("real/IMG.jpeg", fixtures::make_jpeg(8, 8));
  ASSERT_TRUE(write_jpeg_rating(real, 3, std::nullopt).ok());
  ASSERT_TRUE(write_jpeg_rating(other, 4, std::nullopt).ok());
  EXPECT_EQ(testing::read_all(user_file), "mine");
  EXPECT_EQ(files_in(f.dir.at("real")), (std::vector<std::string>{"IMG.JPG", "IMG.jpeg", "IMG.obtmp"}));

  ASSERT_EQ(::chmod(real.c_str(), 0444), 0);
  const std::string before = testing::read_all(real);
  // Replacing a file by a rename needs write permission for the folder only and would succeed
  // here. The refusal shows that the protection of the file itself is respected.
  auto refused = write_jpeg_rating(real, 5, std::nullopt);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Permission denied (os error 13)");
  EXPECT_EQ(testing::read_all(real), before);
  ::chmod(real.c_str(), 0644);

  // A failed write stops while the new contents are being stored, a failed rename when they are
  // complete but not yet in place. In both cases the old bytes must remain and the temporary file
  // must go.
  for (fs::Op op : {fs::Op::write, fs::Op::rename}) {
    fs::ScopedFault fault([op](fs::Op o, std::string_view) { return o == op ? ENOSPC : 0; });
    auto failed = write_jpeg_rating(real, 1, std::nullopt);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "No space left on device (os error 28)");
  }
  EXPECT_EQ(testing::read_all(real), before);
  EXPECT_EQ(files_in(f.dir.at("real")), (std::vector<std::string>{"IMG.JPG", "IMG.jpeg", "IMG.obtmp"}));
}

// Going back to the default marks deletes the record; a JPEG that carries our
// marks must then say so too, or every other program keeps showing the old
// stars. A JPEG we never marked is not touched.
TEST(RatingStep, DeletingAMarkedRecordClearsTheMarksInTheJpeg) {
  testing::AllCommands c(2);
  c.host.open_window("main");
  JpegFolder f;
  const std::string path = f.add("IMG_0002.jpg", fixtures::make_jpeg(32, 24, 3));
  ASSERT_EQ(run("exiftool -q -overwrite_original -P -XMP-dc:Subject=Holiday -XMP-dc:Subject=beach " + quoted(path))
                .status,
            0);
  const std::string pixels = decoded_pixels(path);
  ASSERT_TRUE(c.call("save_sidecar", {{"imagePath", path}, {"data", {{"rating", 3}, {"label", "red"}}}}).ok());
  // Makes sure that the marks have reached the JPEG, since otherwise the checks after the delete
  // would prove nothing.
  ASSERT_EQ(exiftool_xmp(path)["Rating"], 3);

  ASSERT_TRUE(c.call("delete_sidecar", {{"imagePath", path}}).ok());
  EXPECT_FALSE(testing::exists(f.dir.at("quorvel/IMG_0002.jpg.json")));
  const Json xmp = exiftool_xmp(path);
  // The rating is set to 0 rather than taken out, while the two keywords of the other program stay
  // in their order.
  EXPECT_EQ(xmp["Rating"], 0);
  EXPECT_EQ(xmp.value("Label", std::string()), "");
  EXPECT_EQ(xmp["Subject"], Json::array({"Holiday", "beach"}));
  const std::string exiv2 = run("exiv2 -px " + quoted(path)).out;
  // The columns are key, type, length and value, so this asks for a rating with the one character
  // 0. The run of spaces has to match the layout of exiv2.
  EXPECT_NE(exiv2.find("Xmp.xmp.Rating                               XmpText     1  0"), std::string::npos) << exiv2;
  EXPECT_EQ(exiv2_xmp_segments(path), 1);
  EXPECT_EQ(decoded_pixels(path), pixels);

  // Unmarked records (or none) leave the JPEG byte for byte as it is.
  const std::string untouched = f.add("IMG_0003.jpg", fixtures::make_jpeg(16, 16));
  const std::string bytes = testing::read_all(untouched);
  ASSERT_TRUE(c.call("save_sidecar", {{"imagePath", untouched}, {"data", {{"develop", {{"exposure", 1}}}}}}).ok());
  ASSERT_TRUE(c.call("delete_sidecar", {{"imagePath", untouched}}).ok());
  // By now there is no record left, and deleting once more still succeeds.
  ASSERT_TRUE(c.call("delete_sidecar", {{"imagePath", untouched}}).ok());
  EXPECT_EQ(testing::read_all(untouched), bytes);

  // A JPEG that cannot take the marks: the record is still removed, the
  // failure reported once, and the next delete has nothing left to do.
  const std::string fake = f.add("fake.jpg", "this is not a JPEG");
  // This writes the record alone, without the step into the JPEG. The record thus carries marks
  // although the file could never take them, and the failure is left for the delete.
  ASSERT_TRUE(save_sidecar_file(fake, [] {
                Sidecar s;
                s.rating = 2;
                return s;
              }())
                  .ok());
  auto failed = c.call("delete_sidecar", {{"imagePath", fake}});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "JPEGではありません: SOIマーカーがありません");
  EXPECT_FALSE(testing::exists(f.dir.at("quorvel/fake.jpg.json")));
  EXPECT_EQ(testing::read_all(fake), "this is not a JPEG");
  EXPECT_TRUE(c.call("delete_sidecar", {{"imagePath", fake}}).ok());
}

TEST(RatingStep, FailuresLeaveTheJpegUntouchedAndTheRecordSaved) {
  JpegFolder f;
  const std::string fake = f.add("fake.jpg", "this is not a JPEG");
  Sidecar one;
  one.rating = 1;
  // The error concerns the JPEG alone: the record is stored all the same, as the rating read back
  // below shows.
  auto failed = save_sidecar_record(fake, one);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "JPEGではありません: SOIマーカーがありません");
  EXPECT_EQ(testing::read_all(fake), "this is not a JPEG");
  EXPECT_EQ((*load_sidecar_file(fake))->rating, 1);

  const std::string broken_xmp =
      f.add("broken.jpg", fixtures::insert_app1(fixtures::make_jpeg(16, 16),
                                                kXmpId + "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF><unclosed"));
  const std::string original = testing::read_all(broken_xmp);
  failed = save_sidecar_record(broken_xmp, one);
  ASSERT_FALSE(failed.ok());
  // The Japanese text says that the rating cannot be written because the XMP in the JPEG cannot be
  // parsed. The foreign packet is kept rather than replaced by ours.
  EXPECT_EQ(failed.error(), "JPEGのXMPを解析できないため評価を書き込めません");
  EXPECT_EQ(testing::read_all(broken_xmp), original);
  EXPECT_EQ((*load_sidecar_file(broken_xmp))->rating, 1);
  // The stored marks now equal the received ones: saving again touches nothing.
  EXPECT_TRUE(save_sidecar_record(broken_xmp, one).ok());
  EXPECT_EQ(testing::read_all(broken_xmp), original);

  // A merged packet that would not fit one segment.
  std::string huge = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                     "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:subject><rdf:Bag>";
  // Each keyword adds at most 28 bytes here, so the loop ends with 65327 bytes at the most.
  for (int i = 0; huge.size() < 65300; ++i) huge += "<rdf:li>keyword" + std::to_string(i) + "</rdf:li>";
  // The closing tags add 63 bytes and the identifier 29, at most 65419 in all. That still fits a
  // segment, whose 16-bit length counts its own two bytes and so leaves 65533 for the contents.
  // Only the merged marks take it over the limit.
  huge += "</rdf:Bag></dc:subject></rdf:Description></rdf:RDF></x:xmpmeta>";
  const std::string full = f.add("full.jpg", fixtures::insert_app1(fixtures::make_jpeg(16, 16), kXmpId + huge));
  const std::string full_before = testing::read_all(full);
  auto too_large = write_jpeg_rating(full, 3, "red");
  ASSERT_FALSE(too_large.ok());
  // The text says that the XMP is too large for the rating to be written into the JPEG. The size
  // is found out before the file is replaced, so its bytes are as before.
  EXPECT_EQ(too_large.error(), "XMPが大きすぎるためJPEGに評価を書き込めません");
  EXPECT_EQ(testing::read_all(full), full_before);
}

}  // namespace
}  // namespace quorvel::records
