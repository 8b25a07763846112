/*
 * Checks that edit records reach other programs as XMP, either inside a JPEG or as a separate .xmp
 * file in an output folder. An export takes each item's record as given, else as stored, else the
 * default, then checks the targets and only after that writes them in order, so a refused check
 * changes nothing while a failed write leaves the earlier files in place. Results are read back
 * with the project's own JPEG parser and with exiftool, exiv2 and djpeg, which must be installed.
 * The command tests at the end add the update permit and rating changes made after an export.
 */
#include "records/xmp_export.h"

#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "core/file_ops.h"
#include "core/os_error.h"
#include "core/paths.h"
#include "records/backup.h"
#include "records/rating_packet.h"
#include "photo_fixtures.h"
#include "container/containers.h"
#include "container/jpeg_walk.h"
#include "records/sidecar_store.h"
#include "records/xmp_merge.h"
#include "shell/update_coordination.h"
#include "support/command_harness.h"
#include "support/shell_run.h"
#include "support/temp_dir.h"

namespace quorvel::records {
namespace {

// The zero byte is part of the identifier. It is added as a char because a string built from a
// literal ends at the first zero.
const std::string kXmpId = std::string("http://ns.adobe.com/xap/1.0/") + '\0';

using pipeline::JpegFile;
using pipeline::JpegSegment;

// The bytes from the first start-of-scan marker on, which the records keep as they are.
std::string scan_onwards(const std::string& jpeg) {
  // rest is the offset that the walk reports for the remaining bytes. A JPEG that cannot be walked
  // gives an empty string.
  pipeline::MemoryTiff bytes(jpeg);
  const auto walked = pipeline::walk_jpeg_segments(bytes, kRecordsWalk, [](const auto&) { return true; });
  return walked.ok() ? jpeg.substr(walked->rest) : "";
}
// Extended XMP has an identifier of its own, so these segments do not count as the standard packet
// and must survive an export.
const std::string kExtendedXmpId = std::string("http://ns.adobe.com/xmp/extension/") + '\0';

// Error output is dropped so that a tool's warnings do not mix with the text under test. A tool
// that is not installed therefore shows up as empty output.
std::string run(const std::string& command) { return testing::run_shell(command + " 2>/dev/null").out; }

// Every XMP property exiftool reads from the file, by group and name.
Json exiftool_xmp(const std::string& path) {
  // exiftool prints an array with one object per file, and -G1 puts the group into each key, as in
  // XMP-xmp:Rating. The path stands in single quotes, so it must not contain one itself. Output of
  // another shape gives a null value.
  auto parsed = parse_json(run("exiftool -j -G1 -XMP:all '" + path + "'"));
  if (!parsed || !parsed->is_array() || parsed->empty()) return Json();
  return (*parsed)[0];
}

struct Commands : testing::AllCommands {
  // The window has to be open before a test can begin an update preparation in its name.
  Commands() : AllCommands(2) { host.open_window("main"); }
};

Sidecar marked(std::uint8_t rating, std::optional<std::string> label, std::string status = "") {
  Sidecar s;
  s.rating = rating;
  s.label = std::move(label);
  s.selection_status = std::move(status);
  return s;
}

// Drops the value and keeps only success or failure, so that functions with different results fit
// the one signature in the table of writers below.
template <class T>
Status status_of(Result<T> outcome) {
  if (!outcome) return std::move(outcome).failure();
  return {};
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  // A piece is added only when a line feed ends it. For "a\nb\n" the loop stops with at equal to
  // 4, the size of the text; any text left over fails the check below and is not returned.
  for (std::size_t next; (next = text.find('\n', at)) != std::string::npos; at = next + 1)
    lines.push_back(text.substr(at, next - at));
  EXPECT_EQ(at, text.size()) << "the last line ends in a line feed";
  return lines;
}

TEST(XmpPacket, TwelveLinesWithTheRecordsValues) {
  Sidecar r = marked(4, "red", "rejected");
  r.develop.exposure = 0.3f;
  // Exposure keeps its fraction, while the other values are rounded to whole numbers with halves
  // going away from zero: 12.5 gives 13 and -12.5 gives -13. -0.4 rounds to negative zero, which
  // prints as -0.
  r.develop.contrast = 12.5f;
  r.develop.highlights = -12.5f;
  r.develop.shadows = -0.4f;
  r.develop.saturation = 25;
  const std::string packet = xmp_export_packet(normalize_sidecar(r));
  const auto lines = lines_of(packet);
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[0], "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  EXPECT_EQ(lines[2], " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">");
  EXPECT_EQ(lines[3],
            "  <rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
            "xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\" xmlns:qv=\"" +
                std::string(kQuorvelXmpNamespace) + "\">");
  // A rejected record is exported with rating -1 in place of its own 4, since xmp:Rating has to
  // carry both facts.
  EXPECT_EQ(lines[4], "   <xmp:CreatorTool>Quorvel</xmp:CreatorTool><xmp:Rating>-1</xmp:Rating><xmp:Label>Red</xmp:Label>");
  EXPECT_EQ(lines[6], "   <crs:Exposure2012>0.3</crs:Exposure2012><crs:Contrast2012>13</crs:Contrast2012>");
  EXPECT_EQ(lines[7],
            "   <crs:Highlights2012>-13</crs:Highlights2012><crs:Shadows2012>-0</crs:Shadows2012>"
            "<crs:Saturation>25</crs:Saturation>");
  // The complete record travels as JSON in the element's text, with its quotes as entities. It
  // still holds the real rating of 4 that the -1 above hides. The 34 characters reach just past
  // that number.
  EXPECT_EQ(lines[8].substr(0, 34), "   <qv:Edits>{&quot;rating&quot;:4");
  EXPECT_EQ(lines[11], "</x:xmpmeta>");

  // Picked keeps its rating; a label the record does not know is dropped.
  const auto picked = lines_of(xmp_export_packet(normalize_sidecar(marked(4, "Red", "picked"))));
  // A record without a label still gets a Label element, only without text.
  EXPECT_EQ(picked[4], "   <xmp:CreatorTool>Quorvel</xmp:CreatorTool><xmp:Rating>4</xmp:Rating><xmp:Label></xmp:Label>");
  EXPECT_NE(picked[6].find("<crs:Exposure2012>0</crs:Exposure2012>"), std::string::npos);

  // Five replacements, "&" first, so an entity already in the text is escaped once more.
  const std::string escaped = xmp_export_packet(normalize_sidecar(marked(0, std::nullopt, "a&b<c>'&amp;")));
  // The "&amp;" typed into the status comes out as "&amp;amp;". With "&" replaced last, the
  // entities just made for "<" and ">" would be escaped a second time. The outer entities are the
  // JSON string's own quotes.
  EXPECT_NE(escaped.find("&quot;a&amp;b&lt;c&gt;&apos;&amp;amp;&quot;"), std::string::npos);
}

TEST(XmpExport, SidecarsForRawAndOtherFormatsEmbeddedForJpeg) {
  testing::TempDir dir;
  const std::string nef = dir.write("shoot/DSC_0001.NEF", "raw");
  const std::string png = dir.write("shoot/photo.png", "png");
  const std::string bare = dir.write("shoot/scan", "x");
  // The JPEG gets two standard XMP segments, one extended XMP segment and one Exif segment. The
  // export has to turn the first two into one and carry the others over.
  std::string jpeg_bytes = fixtures::make_jpeg(32, 24);
  jpeg_bytes = fixtures::insert_app1(jpeg_bytes, kXmpId + "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>");
  jpeg_bytes = fixtures::insert_app1(jpeg_bytes, kExtendedXmpId + "0123456789ABCDEF0123456789ABCDEF extended");
  jpeg_bytes = fixtures::insert_app1(jpeg_bytes, kXmpId + "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>");
  jpeg_bytes = fixtures::insert_app1(jpeg_bytes, fixtures::exif_app1_contents(fixtures::exif_tiff("2024:01:02 03:04:05")));
  const std::string jpeg = dir.write("shoot/IMG_0001.JPG", jpeg_bytes);
  ::chmod(jpeg.c_str(), 0640);
  // Parsed before the export, because the JPEG is rewritten in place.
  const auto original = JpegFile::parse(jpeg_bytes, kRecordsWalk);
  ASSERT_TRUE(original.ok());
  ASSERT_TRUE(save_sidecar_file(png, marked(2, "blue")).ok());
  const std::string out = dir.mkdir("out");

  Sidecar nef_record = marked(5, "green", "picked");
  nef_record.develop.exposure = 1.5f;
  nef_record.develop.contrast = -20;
  // The four items cover the three sources of a record: given for the raw file and the JPEG,
  // stored for the PNG, and the default for the file without an extension, which has neither.
  auto written = export_xmp_files({{nef, nef_record}, {png, std::nullopt}, {bare, std::nullopt}, {jpeg, marked(3, "purple")}}, out);
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(*written, 4u);

  // For a raw file .xmp replaces the extension. Other formats have it added behind, as in
  // photo.png.xmp, which keeps photo.png and photo.tif from sharing a target.
  const Json raw = exiftool_xmp(out + "/DSC_0001.xmp");
  EXPECT_EQ(raw["XMP-xmp:Rating"], 5);
  EXPECT_EQ(raw["XMP-xmp:Label"], "Green");
  EXPECT_EQ(raw["XMP-xmp:CreatorTool"], "Quorvel");
  EXPECT_EQ(raw["XMP-crs:Exposure2012"], 1.5);
  EXPECT_EQ(raw["XMP-crs:Contrast2012"], -20);
  EXPECT_EQ(raw["XMP-crs:HasSettings"], true);
  const auto edits = parse_json(raw["XMP-qv:Edits"].get<std::string>());
  ASSERT_TRUE(edits.ok());
  // Both sides are parsed first, so the comparison is about the record's content and not its
  // spacing.
  EXPECT_EQ(*edits, *parse_json(write_sidecar_json(normalize_sidecar(nef_record))));

  EXPECT_EQ(exiftool_xmp(out + "/photo.png.xmp")["XMP-xmp:Label"], "Blue");  // the stored record
  EXPECT_EQ(exiftool_xmp(out + "/scan.xmp")["XMP-xmp:Rating"], 0);            // the default record
  EXPECT_FALSE(testing::exists(dir.at("shoot/IMG_0001.xmp")));

  // The JPEG: one standard XMP segment, first; the others as they were; pixels untouched.
  const auto rewritten = JpegFile::parse(testing::read_all(jpeg), kRecordsWalk);
  ASSERT_TRUE(rewritten.ok());
  // The segments that must survive. 0xE1 is APP1, which Exif and extended XMP use as well, so the
  // marker alone does not tell which ones the export may replace.
  std::vector<JpegSegment> kept;
  for (const auto& s : original->segments())
    if (!(s.marker == 0xE1 && s.contents.compare(0, kXmpId.size(), kXmpId) == 0)) kept.push_back(s);
  ASSERT_EQ(rewritten->segments().size(), kept.size() + 1);
  EXPECT_EQ(rewritten->segments()[0].contents.substr(0, kXmpId.size()), kXmpId);
  // The new packet stands in front, so the kept segment i is found at i + 1.
  for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(rewritten->segments()[i + 1].contents, kept[i].contents);
  EXPECT_EQ(scan_onwards(testing::read_all(jpeg)), scan_onwards(jpeg_bytes));
  const Json embedded = exiftool_xmp(jpeg);
  EXPECT_EQ(embedded["XMP-xmp:Rating"], 3);
  EXPECT_EQ(embedded["XMP-xmp:Label"], "Purple");
  EXPECT_NE(run("exiv2 -px '" + jpeg + "'").find("Xmp.xmp.Label"), std::string::npos);
  struct stat st;
  ::stat(jpeg.c_str(), &st);
  // The export puts a new file in the old one's place, so the mode of 0640 set above has to be
  // carried over.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  for (const auto& entry : std::filesystem::directory_iterator(dir.at("shoot")))
    EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
}

// Another program's XMP in a JPEG: a title, the keywords "Holiday" and "beach",
// a property of a namespace nobody here knows, and a rating of its own. The
// export replaces the values of the properties it writes and keeps all the
// rest, as independent readers see it.
TEST(XmpExport, AJpegKeepsTheXmpOfOtherPrograms) {
  testing::TempDir dir;
  // The rating here is an attribute, while the export writes ratings as elements. The merge has to
  // replace it in this form too, or the packet would hold two ratings and readers could disagree.
  const std::string foreign =
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
      "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
      "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmlns:trip=\"http://example.com/ns/trip/1.0/\" xmp:Rating=\"1\">"
      "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Harbour at dawn</rdf:li></rdf:Alt></dc:title>"
      "<dc:subject><rdf:Bag><rdf:li>Holiday</rdf:li><rdf:li>beach</rdf:li></rdf:Bag></dc:subject>"
      "<trip:Leg>Lisbon</trip:Leg>"
      "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
  std::string bytes = fixtures::insert_app1(fixtures::make_jpeg(32, 24), kXmpId + foreign);
  bytes = fixtures::insert_app1(bytes, fixtures::exif_app1_contents(fixtures::exif_tiff("2024:01:02 03:04:05")));
  const std::string jpeg = dir.write("IMG_0001.JPG", bytes);
  // Decoded before the export for comparison at the end. An empty result is ruled out, because two
  // failed runs of djpeg would match each other.
  const std::string pixels = run("djpeg -ppm '" + jpeg + "'");
  ASSERT_FALSE(pixels.empty());
  // Shows that exiftool could read the title beforehand, so a title missing later is the export's
  // doing.
  ASSERT_EQ(exiftool_xmp(jpeg)["XMP-dc:Title"], "Harbour at dawn");

  Sidecar record = marked(4, "green");
  record.develop.exposure = 1.5f;
  auto written = export_xmp_files({{jpeg, record}}, dir.path());
  ASSERT_TRUE(written.ok()) << written.error();

  const Json xmp = exiftool_xmp(jpeg);
  EXPECT_EQ(xmp["XMP-dc:Title"], "Harbour at dawn");
  EXPECT_EQ(xmp["XMP-dc:Subject"], Json::array({"Holiday", "beach"}));
  EXPECT_EQ(xmp["XMP-xmp:Rating"], 4);
  EXPECT_EQ(xmp["XMP-xmp:Label"], "Green");
  EXPECT_EQ(xmp["XMP-xmp:CreatorTool"], "Quorvel");
  EXPECT_EQ(xmp["XMP-crs:Exposure2012"], 1.5);
  const auto edits = parse_json(xmp["XMP-qv:Edits"].get<std::string>());
  ASSERT_TRUE(edits.ok());
  EXPECT_EQ(*edits, *parse_json(write_sidecar_json(normalize_sidecar(record))));
  const std::string exiv2 = run("exiv2 -px '" + jpeg + "'");
  EXPECT_NE(exiv2.find("Xmp.trip.Leg"), std::string::npos) << exiv2;
  EXPECT_NE(exiv2.find("Lisbon"), std::string::npos) << exiv2;
  EXPECT_NE(exiv2.find("Holiday, beach"), std::string::npos) << exiv2;
  // The spacing follows exiv2's own columns of name, type, count and value, so the match depends
  // on that layout.
  EXPECT_NE(exiv2.find("Xmp.xmp.Rating                               XmpText     1  4"), std::string::npos) << exiv2;

  // One standard XMP segment, first; the other segments and the pixels as they were.
  auto others = [](std::vector<JpegSegment> segments) {
    std::erase_if(segments, [](const JpegSegment& s) { return pipeline::is_xmp_segment(s); });
    std::vector<std::string> contents;
    for (const auto& s : segments) contents.push_back(s.contents);
    return contents;
  };
  const auto segments = JpegFile::parse(testing::read_all(jpeg), kRecordsWalk)->segments();
  EXPECT_TRUE(pipeline::is_xmp_segment(segments[0]));
  EXPECT_EQ(others(segments), others(JpegFile::parse(bytes, kRecordsWalk)->segments()));
  // One segment fewer after the filter means that the file holds exactly one XMP segment.
  EXPECT_EQ(others(segments).size(), segments.size() - 1);
  EXPECT_EQ(run("djpeg -ppm '" + jpeg + "'"), pixels);

  // A JPEG whose XMP holds only what we write gets the packet as it is.
  const std::string ours = dir.write("ours.jpg", fixtures::make_jpeg(8, 8));
  ASSERT_TRUE(save_sidecar_record(ours, marked(2, "red")).ok());
  ASSERT_TRUE(export_xmp_files({{ours, record}}, dir.path()).ok());
  // Equality down to the byte shows that the packet was not put through a merge that changes its
  // layout.
  EXPECT_EQ(JpegFile::parse(testing::read_all(ours), kRecordsWalk)->segments()[0].contents,
            kXmpId + xmp_export_packet(normalize_sidecar(record)));
  // This export meets the packet of the one before. Its green label and exposure of 1.5 must not
  // linger, and the result is again the plain packet.
  ASSERT_TRUE(export_xmp_files({{ours, marked(1, std::nullopt)}}, dir.path()).ok());
  EXPECT_EQ(JpegFile::parse(testing::read_all(ours), kRecordsWalk)->segments()[0].contents,
            kXmpId + xmp_export_packet(normalize_sidecar(marked(1, std::nullopt))));

  // XMP that cannot be read cannot be kept: the JPEG is left as it is.
  const std::string unclosed = kXmpId + "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF><unclosed";
  const std::string broken = dir.write("broken.jpg", fixtures::insert_app1(fixtures::make_jpeg(8, 8), unclosed));
  const std::string broken_before = testing::read_all(broken);
  // The error starts with the number of files finished, here 0, followed by the fixed text, the
  // target and the cause.
  EXPECT_EQ(export_xmp_files({{broken, record}}, dir.path()).error(),
            "0" + std::string(kXmpWrittenSoFar) + broken + ": " + kXmpJpegXmpUnreadable);
  EXPECT_EQ(testing::read_all(broken), broken_before);
}

TEST(XmpExport, EveryCheckComesBeforeTheFirstWrite) {
  testing::TempDir dir;
  const std::string a_nef = dir.write("one/A.NEF", "raw");
  const std::string a_cr2 = dir.write("two/A.cr2", "raw");
  const std::string jpeg = dir.write("one/B.jpg", fixtures::make_jpeg(8, 8));
  const std::string out = dir.mkdir("out");
  dir.write("out/taken.png.xmp", "mine");
  const std::string taken = dir.write("one/taken.png", "png");
  dir.write("one/quorvel/bad.png.json", "{not json");
  const std::string bad = dir.write("one/bad.png", "png");

  // An empty error marks a case that has to succeed.
  struct Case {
    std::vector<XmpExportItem> items;
    std::string output;
    std::string error;
  };
  // B.jpg needs no output file and stands first in several cases, ahead of the item or folder that
  // is refused. A folder counts as a missing image. A.NEF and A.cr2 lie in different folders but
  // both lead to out/A.xmp, so they clash with each other before either has been written.
  const Case cases[] = {
      {{{jpeg, std::nullopt}, {dir.at("one/none.jpg"), std::nullopt}}, out, kXmpImageMissing + dir.at("one/none.jpg")},
      {{{jpeg, std::nullopt}, {dir.at("one"), std::nullopt}}, out, kXmpImageMissing + dir.at("one")},
      {{{jpeg, std::nullopt}, {a_nef, std::nullopt}}, dir.at("nowhere"), kXmpOutputFolderMissing},
      {{{a_nef, std::nullopt}, {a_cr2, std::nullopt}}, out, kXmpTargetExists + out + "/A.xmp"},
      {{{jpeg, std::nullopt}, {dir.at("one/../one/B.jpg"), std::nullopt}}, out, ""},  // differs as text: allowed
      {{{taken, std::nullopt}}, out, kXmpTargetExists + out + "/taken.png.xmp"},
  };
  for (const auto& c : cases) {
    auto written = export_xmp_files(c.items, c.output);
    if (c.error.empty()) {
      EXPECT_TRUE(written.ok());
      continue;
    }
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), c.error);
  }
  // The stored record of bad.png cannot be parsed. A.NEF comes before it in the list and still has
  // no file afterwards, so records are read before the first write.
  EXPECT_FALSE(export_xmp_files({{a_nef, std::nullopt}, {bad, std::nullopt}}, out).ok());
  EXPECT_FALSE(testing::exists(out + "/A.xmp"));
  // An .xmp file already in the output folder may be another program's work, so it is refused as a
  // target and not overwritten.
  EXPECT_EQ(testing::read_all(out + "/taken.png.xmp"), "mine");

  // The same JPEG twice, spelt in two cases, is one target.
  const std::string upper = dir.write("three/C.JPG", fixtures::make_jpeg(8, 8));
  const std::string lower = dir.write("three/c.jpg", fixtures::make_jpeg(8, 8));
  // A JPEG is its own target. Targets are compared without regard to case, and the error names the
  // second of the two.
  EXPECT_EQ(export_xmp_files({{upper, std::nullopt}, {lower, std::nullopt}}, out).error(), kXmpTargetExists + lower);

  // A relative folder would be one below wherever the program was started:
  // refused, even when there is such a folder there.
  {
    // From here "out" does exist relative to the working folder, so the refusal cannot be due to a
    // missing folder.
    testing::ScopedWorkingFolder in_test_folder(dir.path());
    for (const char* relative : {"out", ".", "./out"}) {
      auto refused = export_xmp_files({{a_nef, std::nullopt}}, relative);
      EXPECT_FALSE(refused.ok()) << relative;
      // The loop carries on after an unexpected success so that each spelling is tried, and
      // error() is therefore read only when there is one.
      if (!refused.ok()) {
        EXPECT_EQ(refused.error(), "出力先フォルダには絶対パスが必要です") << relative;
      }
    }
    EXPECT_FALSE(testing::exists(out + "/A.xmp"));
    EXPECT_FALSE(testing::exists(dir.at("A.xmp")));
  }

  // Only JPEGs: the output folder plays no part.
  const std::string only = dir.write("four/D.jpeg", fixtures::make_jpeg(8, 8));
  // The folder "nowhere" does not exist, which would be an error if an item needed an .xmp file.
  // An empty list is a success with a count of 0.
  EXPECT_EQ(*export_xmp_files({{only, std::nullopt}}, dir.at("nowhere")), 1u);
  EXPECT_EQ(*export_xmp_files({}, dir.at("nowhere")), 0u);
}

TEST(XmpExport, AFailedWriteReportsWhatWasWritten) {
  testing::TempDir dir;
  const std::string out = dir.mkdir("out");
  const std::string a = dir.write("a.png", "x"), b = dir.write("b.png", "x"), c = dir.write("c.png", "x");
  const std::string failing = out + "/c.png.xmp";
  // Fails the write of the third target only. The match is on the target's own path, so the first
  // two files are written in full.
  fs::ScopedFault fault([&](fs::Op op, std::string_view path) { return op == fs::Op::write && path == failing ? EIO : 0; });
  auto written = export_xmp_files({{a, std::nullopt}, {b, std::nullopt}, {c, std::nullopt}}, out);
  ASSERT_FALSE(written.ok());
  // The leading 2 tells the user that a and b are finished and that c is the first one to repeat.
  EXPECT_EQ(written.error(), "2" + std::string(kXmpWrittenSoFar) + failing + ": " + os_error_text(EIO));
  EXPECT_TRUE(testing::exists(out + "/a.png.xmp"));
  EXPECT_TRUE(testing::exists(out + "/b.png.xmp"));
  // A failed write must not leave part of a file under the target's name, where the next export
  // would refuse it as already existing.
  EXPECT_FALSE(testing::exists(failing));
}

TEST(XmpExport, APacketFillingTheSegmentExactlyIsEmbedded) {
  testing::TempDir dir;
  const std::string base_packet = xmp_export_packet(normalize_sidecar(marked(0, std::nullopt, "")));
  // The number of status characters that still fit: the segment limit less the identifier and a
  // packet with an empty status. An "x" needs no escaping, so each one adds exactly one byte.
  const std::size_t room = pipeline::kMaxSegmentContents - kXmpId.size() - base_packet.size();
  const std::string jpeg = dir.write("a.jpg", fixtures::make_jpeg(8, 8));
  const std::string before = testing::read_all(jpeg);

  // One byte too many is an error; the packet is not cut or spread over two segments. The size is
  // found out while writing, so the message carries a count of 0.
  auto too_large = export_xmp_files({{jpeg, marked(0, std::nullopt, std::string(room + 1, 'x'))}}, dir.path());
  ASSERT_FALSE(too_large.ok());
  EXPECT_EQ(too_large.error(), "0" + std::string(kXmpWrittenSoFar) + jpeg + ": " + kXmpSegmentTooLarge);
  EXPECT_EQ(testing::read_all(jpeg), before);
  EXPECT_TRUE(export_xmp_files({{jpeg, marked(0, std::nullopt, std::string(room, 'x'))}}, dir.path()).ok());
  // Reaching the limit exactly proves that room was computed correctly and that the case above was
  // over by a single byte.
  EXPECT_EQ(JpegFile::parse(testing::read_all(jpeg), kRecordsWalk)->segments()[0].contents.size(),
            pipeline::kMaxSegmentContents);
}

// A writer killed between its temporary's creation and its rename leaves the
// temporary behind; beside the user's photos it must be hidden, as every other
// writer's is. The fault seam sees each rename's source: the temporary.
TEST(XmpExport, EveryWriterOfTheRecordsPutsItsTemporaryHiddenBesideItsTarget) {
  testing::TempDir dir;
  const std::string jpeg = dir.write("shoot/IMG_0001.JPG", fixtures::make_jpeg(16, 16));
  const std::string png = dir.write("shoot/photo.png", "png");
  const std::string out = dir.mkdir("out");
  ASSERT_TRUE(save_sidecar_file(png, marked(1, std::nullopt)).ok());
  // The writers are stored as functions and run one by one in the loop below, so that the spy sees
  // the renames of one writer at a time.
  struct Case {
    const char* writer;
    std::function<Status()> write;
    // An empty folder means that only the hidden name is checked, as for the backup, whose target
    // folder is not spelt out here.
    std::string folder;  // where the temporary belongs
  } cases[] = {
      {"rating step", [&] { return write_jpeg_rating(jpeg, 3, "red"); }, dir.at("shoot")},
      {"XMP embedded into a JPEG",
       [&] { return status_of(export_xmp_files({{jpeg, marked(2, "blue")}}, out)); }, dir.at("shoot")},
      {"XMP file", [&] { return status_of(export_xmp_files({{png, std::nullopt}}, out)); }, out},
      {"backup copy", [&] { return status_of(backup_edit_data(dir.at("shoot"))); }, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> renamed;
    {
      // Returning 0 lets each rename go ahead, so the writer runs as usual while its source paths
      // are noted.
      fs::ScopedFault spy([&](fs::Op op, std::string_view path) {
        if (op == fs::Op::rename) renamed.emplace_back(path);
        return 0;
      });
      Status written = c.write();
      ASSERT_TRUE(written.ok()) << c.writer << ": " << written.error();
    }
    // A writer that renamed nothing would pass the loop below without one temporary having been
    // looked at.
    ASSERT_FALSE(renamed.empty()) << c.writer;
    for (const auto& temporary : renamed) {
      const std::filesystem::path path(temporary);
      EXPECT_TRUE(path.filename().string().starts_with(".")) << c.writer << ": " << temporary;
      if (!c.folder.empty()) {
        EXPECT_EQ(path.parent_path().string(), c.folder) << c.writer;
      }
      // A completed rename leaves nothing under the temporary's name.
      EXPECT_FALSE(testing::exists(temporary)) << c.writer;
    }
  }
}

// A rating changed after an XMP export sets the rating and label in the
// packet: the record the packet carries says the same, for every reader.
TEST(XmpExportCommand, ALaterMarkChangeKeepsThePacketOfOneMind) {
  Commands c;
  testing::TempDir dir;
  const std::string jpeg = dir.write("IMG_0001.jpg", fixtures::make_jpeg(16, 16));
  Json record = {{"rating", 2}, {"label", "blue"}, {"develop", {{"exposure", 1.5}, {"contrast", 20}}}};
  ASSERT_TRUE(c.call("save_sidecar", {{"imagePath", jpeg}, {"data", record}}).ok());
  // The null data makes the export use the record that the save above has just stored.
  ASSERT_TRUE(c.call("export_xmp", {{"items", Json::array({Json{{"imagePath", jpeg}, {"data", nullptr}}})},
                                    {"outputDir", dir.path()}})
                  .ok());
  // The steps run in order on one JPEG, each starting from the packet the last one left. Leaving
  // label out of a save clears the label, and deleting the record sets the packet's rating to 0.
  struct Step {
    const char* command;
    Json args;
    int rating;
    const char* label;
  } steps[] = {
      {"save_sidecar", {{"imagePath", jpeg}, {"data", {{"rating", 4}, {"label", "red"}, {"develop", record["develop"]}}}},
       4, "Red"},
      {"save_sidecar", {{"imagePath", jpeg}, {"data", {{"rating", 5}, {"develop", record["develop"]}}}}, 5, ""},
      {"delete_sidecar", {{"imagePath", jpeg}}, 0, ""},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.command + std::string(" ") + std::to_string(step.rating));
    ASSERT_TRUE(c.call(step.command, step.args).ok());
    const Json xmp = exiftool_xmp(jpeg);
    EXPECT_EQ(xmp["XMP-xmp:Rating"], step.rating);
    // The fallback to an empty string treats an absent label and an empty one alike.
    EXPECT_EQ(xmp.value("XMP-xmp:Label", std::string()), step.label);
    const auto edits = parse_json(xmp.value("XMP-qv:Edits", std::string()));
    ASSERT_TRUE(edits.ok()) << xmp.dump();
    EXPECT_EQ((*edits)["rating"], step.rating);
    // The packet shows "Red" while the record inside it says "red", hence the lower-casing. Where
    // the step has no label, the record must hold null and not an empty string.
    EXPECT_EQ((*edits)["label"], *step.label ? Json(paths::ascii_lower(step.label)) : Json());
    // What the export wrote of the develop values stays as it was.
    EXPECT_EQ((*edits)["develop"]["exposure"], 1.5);
    // This holds even after delete_sidecar: the packet loses its marks but keeps the develop
    // values that were exported.
    EXPECT_EQ(xmp["XMP-crs:Contrast2012"], 20);
    const std::string exiv2 = run("exiv2 -px '" + jpeg + "'");
    // A second, independent reader has to find the same rating inside the embedded JSON.
    EXPECT_NE(exiv2.find("\"rating\":" + std::to_string(step.rating)), std::string::npos) << exiv2;
  }
}

TEST(XmpExportCommand, ItemsInBothFormsUnderAWritePermit) {
  Commands c;
  testing::TempDir dir;
  const std::string png = dir.write("a.png", "x");
  const std::string tif = dir.write("b.tif", "x");
  // An item may be an object with named members or a pair of path and record. The first one here
  // has neither a given nor a stored record and so uses the default.
  auto reply = c.call("export_xmp", {{"items", Json::array({Json{{"imagePath", png}, {"data", nullptr}},
                                                           Json::array({tif, Json{{"rating", 2}}})})},
                                     {"outputDir", dir.path()}});
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(*reply, 2);
  EXPECT_EQ(exiftool_xmp(dir.at("b.tif.xmp"))["XMP-xmp:Rating"], 2);
  // A number is neither of the two forms, so the whole call is refused.
  EXPECT_FALSE(c.call("export_xmp", {{"items", Json::array({42})}, {"outputDir", dir.path()}}).ok());

  ASSERT_TRUE(shell::update_coordinator()->try_begin_preparation("main", c.host).ok());
  // An empty list would otherwise succeed with a count of 0, so this error can only come from the
  // preparation.
  EXPECT_EQ(c.call("export_xmp", {{"items", Json::array()}, {"outputDir", dir.path()}}).error(), shell::kUpdatePreparing);
}

}  // namespace
}  // namespace quorvel::records
