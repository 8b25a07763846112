#include "browser/capture_time.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "browser/exif_container.h"
#include "photo_fixtures.h"
#include "support/temp_dir.h"

namespace quorvel::browser {
namespace {

using namespace quorvel::fixtures;

constexpr std::int64_t kMay1 = 1682944496;  // 2023-05-01 12:34:56 UTC
constexpr std::int64_t kJan2 = 1672662896;  // 2023-01-02 12:34:56 UTC
constexpr std::int64_t kDec31 = 1703980800;  // 2023-12-31 00:00:00 UTC

TEST(ExifDateTime, ParsesTheWholeTextOnly) {
  struct Case { const char* text; std::optional<std::int64_t> seconds; };
  const Case cases[] = {
      {"2023:05:01 12:34:56", kMay1},
      {"1970:01:01 00:00:00", 0},
      {"1969:12:31 23:59:59", -1},
      {"2024:02:29 00:00:00", 1709164800},
      {"2023:02:29 00:00:00", std::nullopt},
      {"0000:00:00 00:00:00", std::nullopt},
      {"    :  :     :  :  ", std::nullopt},
      {"2023:05:01 12:34:56.123", std::nullopt},
      {"2023:05:01 12:34:56Z", std::nullopt},
      {"2023:05:01 24:00:00", std::nullopt},
      {"2023:13:01 00:00:00", std::nullopt},
      {"2023-05-01 12:34:56", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_exif_date_time(c.text), c.seconds);
  }
}

struct CaptureTimeFiles {
  testing::TempDir dir;
  std::optional<std::int64_t> read(std::string_view bytes) {
    return read_capture_time(dir.write("image-" + std::to_string(counter++), bytes));
  }
  int counter = 0;
};

TEST(CaptureTime, TiffWalkPicksTheDateByPriority) {
  CaptureTimeFiles f;
  // A RAW file's layout: DateTime in IFD0, DateTimeOriginal in the Exif IFD.
  EXPECT_EQ(f.read(exif_tiff("2023:05:01 12:34:56", "2023:01:02 12:34:56")), kMay1);
  // Big-endian, same rule.
  EXPECT_EQ(f.read(tiff_file(false, {ascii_date(kDateTime, "2023:01:02 12:34:56")},
                             {ascii_date(kDateTimeOriginal, "2023:05:01 12:34:56")})),
            kMay1);
  // Only DateTime, no Exif pointer.
  EXPECT_EQ(f.read(tiff_file(true, {ascii_date(kDateTime, "2023:01:02 12:34:56")})), kJan2);
  // A blank original gives way to the digitized time, then to DateTime.
  EXPECT_EQ(f.read(tiff_file(true, {ascii_date(kDateTime, "2023:01:02 12:34:56")},
                             {ascii_date(kDateTimeOriginal, "    :  :     :  :  "),
                              ascii_date(kDateTimeDigitized, "2023:12:31 00:00:00")})),
            kDec31);
  EXPECT_EQ(f.read(tiff_file(true, {ascii_date(kDateTime, "2023:01:02 12:34:56")},
                             {ascii_date(kDateTimeOriginal, "    :  :     :  :  ")})),
            kJan2);
}

TEST(CaptureTime, TiffDateTextsAndCounts) {
  CaptureTimeFiles f;
  auto only_original = [&](TiffTag tag) { return f.read(tiff_file(true, {}, {tag})); };
  EXPECT_EQ(only_original(ascii_tag(kDateTimeOriginal, std::string("2023:05:01 12:34:56\0", 20))), kMay1);
  EXPECT_EQ(only_original(ascii_tag(kDateTimeOriginal, "2023:05:01 12:34:56")), kMay1);  // count 19, no NUL
  EXPECT_EQ(only_original(ascii_tag(kDateTimeOriginal, std::string("2023:05:01 12:34:56   \0", 23))), kMay1);
  EXPECT_EQ(only_original(ascii_tag(kDateTimeOriginal, std::string(" 2023:05:01 12:34:56\0\0junk", 27))), kMay1);
  // Counts outside 19..64 are skipped by the walk.
  EXPECT_EQ(only_original(ascii_tag(kDateTimeOriginal, "2023:05:01 12:34:5")), std::nullopt);
  EXPECT_EQ(only_original(ascii_tag(kDateTimeOriginal, "2023:05:01 12:34:56" + std::string(46, '\0'))), std::nullopt);
  EXPECT_EQ(only_original(ascii_tag(kDateTimeOriginal, "2023:05:01 12:34:56" + std::string(45, '\0'))), kMay1);
  // Wrong type: skipped.
  EXPECT_EQ(only_original(TiffTag{kDateTimeOriginal, 7, 20, std::string("2023:05:01 12:34:56\0", 20)}), std::nullopt);
  // Not UTF-8: the slot is empty, so a later date wins.
  EXPECT_EQ(f.read(tiff_file(true, {ascii_date(kDateTime, "2023:01:02 12:34:56")},
                             {ascii_tag(kDateTimeOriginal, std::string("2023:05:01 12:34:5\xFF\0", 20))})),
            kJan2);
}

TEST(CaptureTime, TiffStructureFaults) {
  CaptureTimeFiles f;
  // IFD0 offset 0.
  EXPECT_EQ(f.read(std::string("II*\0\0\0\0\0", 8)), std::nullopt);
  // Shorter than the header.
  EXPECT_EQ(f.read(std::string("II*\0\x08", 5)), std::nullopt);
  EXPECT_EQ(f.read(""), std::nullopt);
  // An Exif pointer equal to IFD0's offset is not followed (no loop).
  EXPECT_EQ(f.read(tiff_file(true, {ascii_date(kDateTime, "2023:01:02 12:34:56"), long_tag(kExifPointer, kIfd0Offset)})),
            kJan2);
  // An Exif IFD beyond the end of the file makes the whole result none.
  EXPECT_EQ(f.read(tiff_file(true, {ascii_date(kDateTime, "2023:01:02 12:34:56"), long_tag(kExifPointer, 1u << 30)})),
            std::nullopt);
  // A truncated entry table gives none.
  std::string truncated = tiff_file(true, {ascii_date(kDateTime, "2023:01:02 12:34:56"), long_tag(0x0100, 1)});
  truncated[8] = 5;  // claims five entries
  EXPECT_EQ(f.read(truncated), std::nullopt);
  // Only IFD0 and the Exif IFD are read: a date in an IFD that the Exif IFD
  // points at is not...
  auto set_u32 = [](std::string& bytes, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  auto dated_ifd_at = [](std::uint32_t offset) {
    std::string ifd("\x01\x00\x03\x90\x02\x00\x14\x00\x00\x00", 10);
    const std::uint32_t text_at = offset + 2 + 12 + 4;
    for (int i = 0; i < 4; ++i) ifd.push_back(static_cast<char>((text_at >> (8 * i)) & 0xFF));
    return ifd + std::string(4, '\0') + std::string("2023:05:01 12:34:56\0", 20);
  };
  std::string nested = tiff_file(true, {}, {long_tag(kExifPointer, 0)});
  const auto nested_third = static_cast<std::uint32_t>(nested.size());
  set_u32(nested, 26 + 2 + 8, nested_third);  // the Exif IFD (at 26) points further
  EXPECT_EQ(f.read(nested + dated_ifd_at(nested_third)), std::nullopt);
  // ...while the same IFD linked from IFD0 is read.
  std::string direct = tiff_file(true, {}, {long_tag(kExifPointer, 0)});
  const auto direct_third = static_cast<std::uint32_t>(direct.size());
  set_u32(direct, 8 + 2 + 8, direct_third);  // IFD0's Exif pointer
  EXPECT_EQ(f.read(direct + dated_ifd_at(direct_third)), kMay1);
  // A RAW format with a header of its own.
  EXPECT_EQ(f.read("FUJIFILMCCD-RAW 0201FF383501" + exif_tiff("2023:05:01 12:34:56")), std::nullopt);
  // A FIFO or a folder named like an image: none, without waiting for a writer.
  const std::string fifo = f.dir.at("pipe.jpg");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(read_capture_time(fifo), std::nullopt);
  EXPECT_EQ(read_capture_time(f.dir.mkdir("folder.NEF")), std::nullopt);
  // BigTIFF is not read.
  EXPECT_EQ(f.read(std::string("II+\0\x08\0\0\0", 8) + std::string(64, '\0')), std::nullopt);
}

TEST(CaptureTime, ContainersGoThroughTheExifReader) {
  CaptureTimeFiles f;
  EXPECT_EQ(f.read(jpeg_with_exif("2023:05:01 12:34:56")), kMay1);
  EXPECT_EQ(f.read(make_jpeg(8, 8)), std::nullopt);
  // Digitized and then DateTime when the original is missing.
  EXPECT_EQ(f.read(insert_app1(make_jpeg(8, 8), exif_app1_contents(tiff_file(
                                                    true, {ascii_date(kDateTime, "2023:01:02 12:34:56")},
                                                    {ascii_date(kDateTimeDigitized, "2023:12:31 00:00:00")})))),
            kDec31);
  // The container reader has no count limit.
  EXPECT_EQ(f.read(insert_app1(make_jpeg(8, 8), exif_app1_contents(tiff_file(
                                                    true, {}, {ascii_tag(kDateTimeOriginal, "2023:05:01 12:34:56" +
                                                                                                std::string(80, '\0'))})))),
            kMay1);
  // A damaged JPEG: none, no exception.
  EXPECT_EQ(f.read(std::string("\xFF\xD8\xFF\xE1\xFF\xFF", 6)), std::nullopt);
  // HEIF with an EXIF item.
  EXPECT_EQ(f.read(heif_with_exif("heic", "mif1heic", exif_tiff("2023:05:01 12:34:56"))), kMay1);
}

// The same EXIF block in every container the browser reads. TIFF-structured
// files go through the TIFF walk, the others through the EXIF library; the two
// keep different rules, and this table pins both.
std::uint32_t crc32_of(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : bytes) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string le32(std::uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}

std::string png_with_exif(std::string_view tiff) {
  auto chunk = [](std::string_view type, std::string_view data) {
    const std::string body = std::string(type) + std::string(data);
    return be32(static_cast<std::uint32_t>(data.size())) + body + be32(crc32_of(body));
  };
  const std::string header = be32(1) + be32(1) + std::string("\x08\x02\x00\x00\x00", 5);
  // One white pixel, stored (no compression) in a zlib stream.
  const std::string idat("\x78\x01\x01\x04\x00\xFB\xFF\x00\xFF\xFF\xFF\x03\xFE\x01\xFE", 15);
  return std::string("\x89PNG\r\n\x1A\n", 8) + chunk("IHDR", header) + chunk("eXIf", tiff) + chunk("IDAT", idat) +
         chunk("IEND", "");
}

std::string webp_with_exif(std::string_view tiff) {
  auto chunk = [](std::string_view fourcc, std::string_view data) {
    std::string out = std::string(fourcc) + le32(static_cast<std::uint32_t>(data.size())) + std::string(data);
    if (data.size() % 2) out += '\0';
    return out;
  };
  // VP8X with the EXIF flag and a 1 x 1 canvas, then a lossless 1 x 1 bitstream.
  const std::string vp8x = std::string("\x08\0\0\0", 4) + std::string(6, '\0');
  const std::string vp8l("\x2F\x00\x00\x00\x00\x07\x10\x11\x11\x08\x00", 11);
  const std::string body = "WEBP" + chunk("VP8X", vp8x) + chunk("VP8L", vp8l) + chunk("EXIF", tiff);
  return "RIFF" + le32(static_cast<std::uint32_t>(body.size())) + body;
}

TEST(CaptureTime, EveryContainerAnswersByItsReadersRule) {
  const std::string padded_date = "2023:05:01 12:34:56" + std::string(46, '\0');  // 65 bytes
  struct Case {
    const char* what;
    std::vector<TiffTag> ifd0, exif;
    std::optional<std::int64_t> walked;     // TIFF and TIFF-based RAW files
    std::optional<std::int64_t> contained;  // JPEG, PNG, WebP, HEIF
  };
  const Case cases[] = {
      {"original in the Exif IFD", {}, {ascii_date(kDateTimeOriginal, "2023:05:01 12:34:56")}, kMay1, kMay1},
      {"original in IFD0", {ascii_date(kDateTimeOriginal, "2023:05:01 12:34:56")}, {}, kMay1, std::nullopt},
      {"DateTime in the Exif IFD", {}, {ascii_date(kDateTime, "2023:01:02 12:34:56")}, kJan2, std::nullopt},
      {"a 65-byte date", {}, {ascii_tag(kDateTimeOriginal, padded_date)}, std::nullopt, kMay1},
      {"a date of another type", {}, {TiffTag{kDateTimeOriginal, 7, 20, "2023:05:01 12:34:56" + std::string(1, '\0')}},
       std::nullopt, std::nullopt},
      {"a blank original over the digitized time", {},
       {ascii_date(kDateTimeOriginal, "    :  :     :  :  "), ascii_date(kDateTimeDigitized, "2023:12:31 00:00:00")},
       kDec31, kDec31},
  };
  CaptureTimeFiles f;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool little : {true, false}) {
      const std::string tiff = tiff_file(little, c.ifd0, c.exif);
      EXPECT_EQ(f.read(tiff), c.walked) << "TIFF";
      EXPECT_EQ(f.read(insert_app1(make_jpeg(8, 8), exif_app1_contents(tiff))), c.contained) << "JPEG";
      EXPECT_EQ(f.read(png_with_exif(tiff)), c.contained) << "PNG";
      EXPECT_EQ(f.read(webp_with_exif(tiff)), c.contained) << "WebP";
      EXPECT_EQ(f.read(heif_with_exif("heic", "mif1heic", tiff)), c.contained) << "HEIF";
    }
  }
}

TEST(CaptureTime, OtherIsoMediaFilesAreNotRead) {
  // The library would read these; the system's reader does not, so they sort
  // by their modification time.
  CaptureTimeFiles f;
  EXPECT_EQ(f.read(heif_with_exif("crx ", "crx isom", exif_tiff("2023:05:01 12:34:56"))), std::nullopt);
  EXPECT_EQ(f.read(heif_with_exif("isom", "isomiso2mp41", exif_tiff("2023:05:01 12:34:56"))), std::nullopt);

  struct Case { std::string head; std::optional<ContainerFamily> family; };
  const Case cases[] = {
      {std::string("\xFF\xD8\xFF\xE0", 4) + std::string(12, '\0'), ContainerFamily::jpeg},
      {std::string("\x89PNG\r\n\x1A\n", 8) + std::string(8, '\0'), ContainerFamily::png},
      {std::string("RIFF\0\0\0\0WEBPVP8 ", 16), ContainerFamily::webp},
      {std::string("RIFF\0\0\0\0AVI LIST", 16), std::nullopt},
      {heif_with_exif("avif", "mif1avif", ""), ContainerFamily::heif},
      {heif_with_exif("heic", "", ""), ContainerFamily::heif},
      {heif_with_exif("crx ", "crx isom", ""), std::nullopt},
      {std::string("GIF89a") + std::string(10, '\0'), std::nullopt},
  };
  for (const auto& c : cases) {
    std::string path = f.dir.write("probe", c.head);
    int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(container_family(fd), c.family) << testing::read_all(path).substr(0, 12);
    ::close(fd);
  }
}

}  // namespace
}  // namespace quorvel::browser
