// RAW tests, embedded previews, the LibRaw gate and generic development.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <thread>

#include "core/atomic_file.h"
#include "core/cpu_features.h"
#include "core/file_kinds.h"
#include "core/file_ops.h"
#include "fixtures/fixtures.h"
#include "container/exif.h"
#include "container/file_window.h"
#include "container/tiff_walk.h"
#include "pipeline/codecs/jpeg_codec.h"
#include "pipeline/cache/path_lock.h"
#include "pipeline/codecs/png_codec.h"
#include "pipeline/raw/libraw_library.h"
#include "pipeline/raw/marker_search.h"
#include "pipeline/raw/preview_copy.h"
#include "pipeline/raw/raw.h"
#include "pipeline_support.h"
#include "support/readable_end.h"

namespace quorvel::pipeline {
namespace {

using pipeline_testing::CacheTest;

// Checks how RAW files are recognised, searched for an embedded JPEG, read for orientation and
// developed through LibRaw into cached 16-bit PNGs. Inputs come from generated fixtures, often
// with a few bytes changed to hit one rule. The two search tests on mixed data compare the fast
// code with a slow reference: plain_search for whole streams, the byte-wide loop for single
// markers. File-based cases repeat the work through small windows and expect the answers memory
// gives. The last tests cover the per-path lock, whose holder can fail and leave an error for
// those waiting.
TEST(RawTests, KindsFollowTheExtensionWithCaseIgnored) {
  EXPECT_TRUE(paths::is_raw_extension("NEF"));
  EXPECT_TRUE(paths::is_raw_extension("nef"));
  EXPECT_TRUE(paths::is_raw_extension("3fr"));
  EXPECT_FALSE(paths::is_raw_extension("jpg"));
  EXPECT_FALSE(paths::is_raw_extension("nefx"));
  EXPECT_FALSE(paths::is_generic_raw_path("/p/DSC_0001.NEF"));
  EXPECT_FALSE(paths::is_generic_raw_path("/p/a.nrw"));
  EXPECT_TRUE(paths::is_generic_raw_path("/p/IMG_1.CR3"));
  EXPECT_TRUE(paths::is_generic_raw_path("/p/a.dng"));
  EXPECT_FALSE(paths::is_generic_raw_path("/p/.nef"));       // no extension at all
  EXPECT_FALSE(paths::is_generic_raw_path("/p/x.nef.jpg"));  // extension jpg
  EXPECT_TRUE(paths::is_nikon_raw_path("/p/DSC_0001.NEF"));
}

TEST(EmbeddedJpeg, TheLargestCompleteStreamWinsAndTheFirstOfEqualOnes) {
  // The smaller preview is listed first, so taking the first complete stream would give 160
  // instead of 1200.
  const std::string nef = fixtures::make_nef_like({.previews = {{160, 120}, {1200, 800}}});
  auto found = find_embedded_jpeg(nef);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->long_side, 1200u);
  auto header = read_jpeg_header(nef.substr(found->offset, found->length));
  ASSERT_TRUE(header.ok());
  EXPECT_EQ(header->width, 1200u);
  // The reported length takes in the end marker, so the last two bytes of the cut must be FF D9.
  EXPECT_EQ(nef.substr(found->offset + found->length - 2, 2), "\xFF\xD9");

  // Both pictures have a long side of 300, one lying and one standing. The second has the higher
  // quality setting, so a choice by byte size rather than by dimension would likely show up here.
  const std::string a = fixtures::make_jpeg({.width = 300, .height = 200, .quality = 40});
  const std::string b = fixtures::make_jpeg({.width = 200, .height = 300, .quality = 95});
  const std::string both = std::string(64, 'x') + a + std::string(10, 'y') + b;
  auto first = find_embedded_jpeg(both);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->offset, 64u);
  EXPECT_EQ(first->length, a.size());
}

TEST(EmbeddedJpeg, ProgressiveIsAcceptedLosslessAndTwelveBitAreNot) {
  const std::string pad(32, '\0');
  const std::string progressive = fixtures::make_jpeg({.width = 90, .height = 60, .progressive = true});
  auto found = find_embedded_jpeg(pad + progressive);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->long_side, 90u);

  std::string jpeg = fixtures::make_jpeg({.width = 90, .height = 60});
  // Offsets from here follow the frame header: FF C0, two length bytes, then the sample precision.
  // So sof + 1 is the marker's second byte and sof + 4 the bits per sample.
  const std::size_t sof = jpeg.find("\xFF\xC0");
  std::string lossless = jpeg;
  lossless[sof + 1] = '\xC3';
  EXPECT_FALSE(find_embedded_jpeg(pad + lossless).has_value());
  std::string twelve = jpeg;
  twelve[sof + 4] = 12;
  EXPECT_FALSE(find_embedded_jpeg(pad + twelve).has_value());
  // The search starts at byte 16: a stream at the very start is not seen.
  EXPECT_FALSE(find_embedded_jpeg(jpeg).has_value());
}

// The search for embedded streams as its rule reads: every position in turn,
// every walk from scratch. Slow, but plainly right.
std::optional<EmbeddedJpeg> plain_search(std::string_view s) {
  const std::size_t n = s.size();
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  auto be16 = [&](std::size_t i) { return std::uint32_t(byte(i) << 8 | byte(i + 1)); };
  std::optional<EmbeddedJpeg> best;
  for (std::size_t p = std::min<std::size_t>(n, 16); p + 4 <= n;) {
    // A start is FF D8 followed by another FF; a bare FF D8 is passed over. The loop condition
    // keeps a fourth byte readable as well.
    if (byte(p) != 0xFF || byte(p + 1) != 0xD8 || byte(p + 2) != 0xFF) {
      ++p;
      continue;
    }
    const std::size_t m = n - p;
    auto at = [&](std::size_t i) { return byte(p + i); };
    // Steps over one segment. The stored length counts its own two bytes but not the marker, so
    // values below 2 are invalid and the step is 2 + length: a length of 16 at i = 2 leads to i =
    // 20. A segment that would pass the end of the data fails the walk.
    auto skip = [&](std::size_t& i) {
      if (i + 4 > m) return false;
      const std::uint32_t length = be16(p + i + 2);
      if (length < 2 || i + 2 + length > m) return false;
      i += 2 + length;
      return true;
    };
    // The walk begins behind FF D8. A length still 0 afterwards means that no complete stream
    // starts at p, whatever made the walk stop.
    std::size_t i = 2, length = 0;
    std::uint32_t maxdim = 0;
    for (bool walking = true; walking;) {
      if (i + 1 >= m || at(i) != 0xFF) break;
      const std::uint8_t marker = at(i + 1);
      // These markers stand alone without a length field, so reading one as a segment would take
      // the next two bytes for a size.
      if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7)) {
        i += 2;
      } else if (marker == 0xDA) {
        // The scan header has a length, the entropy-coded data behind it does not. That data is
        // read byte by byte up to an FF followed by neither 00 nor a restart marker. The walk then
        // resumes at that marker, which lets progressive files with several scans pass. If the
        // data runs out first, walking stays false and the stream counts as incomplete.
        if (!skip(i)) break;
        walking = false;
        while (i < m) {
          if (at(i) != 0xFF) { ++i; continue; }
          if (i + 1 >= m) break;
          if (at(i + 1) == 0x00 || (at(i + 1) >= 0xD0 && at(i + 1) <= 0xD7)) { i += 2; continue; }
          walking = true;
          break;
        }
      } else if (marker == 0xD9) {
        // An end marker completes the stream only if a frame header gave a size before it. The + 2
        // includes the marker itself.
        if (maxdim > 0) length = i + 2;
        break;
      } else if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC &&
                 i + 9 <= m) {
        // Markers up to C2 with 8-bit samples pass; lossless, arithmetic and 12-bit frames end the
        // walk with length 0. C4, C8 and CC share the number range but are not frame headers, so
        // the condition above leaves them to the plain skip.
        if (marker > 0xC2 || at(i + 4) != 8) break;
        // Height sits at i + 5 and width at i + 7, which is why nine bytes from i must be present.
        // Taking the larger of the two makes 200 × 300 and 300 × 200 equal.
        maxdim = std::max({maxdim, be16(p + i + 5), be16(p + i + 7)});
        if (!skip(i)) break;
      } else if (!skip(i)) {
        break;
      }
    }
    if (length == 0) {
      // After a failed walk only one byte is passed, so a complete stream lying inside a broken
      // one is still found.
      ++p;
      continue;
    }
    // The strict comparison keeps the earlier of two equally large streams.
    if (!best || maxdim > best->long_side) best = EmbeddedJpeg{p, length, maxdim};
    // A complete stream is jumped over whole, even when it does not win, so a thumbnail nested in
    // its segments is never a candidate of its own.
    p += length;
  }
  return best;
}

TEST(EmbeddedJpeg, TheSearchFindsWhatAPlainScanFinds) {
  testing::TempDir dir;
  // Bytes that matter to the search, real streams whole, cut and damaged, at
  // every alignment: the search compares many positions at once and must
  // neither miss a start nor an end that falls across its blocks.
  const std::string streams[] = {
      fixtures::make_jpeg({.width = 40, .height = 30, .quality = 30}),
      fixtures::make_jpeg({.width = 16, .height = 48, .progressive = true}),
      fixtures::make_jpeg({.width = 24, .height = 24, .quality = 95}),
  };
  // FF fills three of the sixteen places because the searches hinge on it; with single places for
  // each value, marker pairs would come up far less often.
  const std::uint8_t interesting[] = {0xFF, 0xFF, 0xFF, 0xD8, 0xD9, 0xDA, 0xC0, 0xC2, 0xC3, 0x00, 0xD0, 0xD7, 0x08, 0x00, 0x02, 0x05};
  // The fixed seed repeats the same rounds on a rerun of the same build, so the round number in a
  // failure message is enough to find the data again.
  std::mt19937 random(17);
  for (int round = 0; round < 3000; ++round) {
    std::string data;
    const int pieces = 1 + static_cast<int>(random() % 12);
    for (int k = 0; k < pieces; ++k) {
      switch (random() % 6) {
        // A run of 0 to 69 equal bytes, which mainly shifts whatever follows to another alignment.
        case 0: data.append(random() % 70, static_cast<char>(random())); break;
        case 1:
          for (int j = static_cast<int>(random() % 40); j > 0; --j)
            data += static_cast<char>(interesting[random() % std::size(interesting)]);
          break;
        case 2: data += "\xFF\xD8\xFF"; break;
        case 3: {
          std::string stream = streams[random() % std::size(streams)];
          // The new size is below the old one and may be 0, hence the check for an empty stream
          // before one of its bytes is picked.
          if (random() % 3 == 0) stream.resize(random() % stream.size());
          if (!stream.empty() && random() % 3 == 0)
            stream[random() % stream.size()] = static_cast<char>(interesting[random() % std::size(interesting)]);
          data += stream;
          break;
        }
        case 4: {
          // Restart markers and stuffing inside the entropy-coded data are
          // part of it; the stream stays complete.
          std::string stream = streams[random() % std::size(streams)];
          // Marker and scan header of three components take 2 + 12 = 14 bytes, so 20 bytes on is
          // already inside the coded data. The upper bound below keeps the insertion in front of
          // the closing FF D9.
          const std::size_t scan = stream.find("\xFF\xDA") + 20;
          const std::size_t at = scan + random() % (stream.size() - 2 - scan);
          // The explicit size of 2 matters for FF 00: without it the string would end at the zero
          // byte and hold FF alone.
          stream.insert(at, random() % 2 ? std::string("\xFF\xD3", 2) : std::string("\xFF\x00", 2));
          data += stream;
          break;
        }
        default: data += streams[random() % std::size(streams)]; break;
      }
    }
    const auto expected = plain_search(data);
    // A failed ASSERT leaves only this lambda, which is enough to keep an empty result from being
    // dereferenced in the comparisons below it.
    auto same = [&](const std::optional<EmbeddedJpeg>& found, const char* how) {
      ASSERT_EQ(found.has_value(), expected.has_value()) << how << ", round " << round;
      if (!expected) return;
      EXPECT_EQ(found->offset, expected->offset) << how << ", round " << round;
      EXPECT_EQ(found->length, expected->length) << how << ", round " << round;
      EXPECT_EQ(found->long_side, expected->long_side) << how << ", round " << round;
    };
    same(find_embedded_jpeg(data), "in memory");
    if (round % 3 == 0) {
      // Windows far smaller than the streams: every start, marker and end
      // falls across window edges somewhere. The copy made while searching
      // follows streams that break off or lose to later ones, and must end
      // up holding the winner's bytes and nothing else.
      const std::size_t windows[] = {16, 23, 64, 4096};
      // round / 3 counts the file rounds, so rounds 0, 3, 6 and 9 use windows of 16, 23, 64 and
      // 4096 bytes and round 12 starts over.
      auto file = FileWindow::open(dir.write("data.raw", data), windows[(round / 3) % std::size(windows)]);
      ASSERT_TRUE(file.ok()) << file.error();
      fs::AtomicWriteOptions unwaited;
      unwaited.unflushed = true;
      auto out = fs::AtomicFile::create(dir.at("copy.jpg"), unwaited);
      ASSERT_TRUE(out.ok()) << out.error();
      PreviewCopy copy(*out, file->fd());
      // The search is handed the copy and feeds it while it runs; which stream won is known only
      // at the end, when finish is given the result.
      const auto found = find_embedded_jpeg(*file, &copy);
      same(found, "through windows");
      EXPECT_FALSE(file->failed());
      if (!expected) continue;
      // Two answers are checked: that finishing raised no error, and that it reports true. Only
      // then is the output committed and compared with the expected slice of the data.
      auto finished = copy.finish(*found);
      ASSERT_TRUE(finished.ok() && *finished) << "round " << round;
      ASSERT_TRUE(out->commit().ok());
      EXPECT_EQ(*fs::read_file(dir.at("copy.jpg")), data.substr(expected->offset, expected->length))
          << "round " << round;
    }
  }
}

TEST(MarkerSearch, EveryWidthFindsWhatTheByteLoopFinds) {
  namespace ms = marker_search;
  // SSE2 belongs to every 64-bit x86 processor and is tested unconditionally. AVX2 is added only
  // where the processor has it, since running it elsewhere would be an illegal instruction.
  std::vector<ms::Width> wide{ms::Width::sse2};
  if (cpu::has_avx2()) wide.push_back(ms::Width::avx2);
  // Short data of the bytes the searches look at, data of every length with
  // a candidate at its end, and long runs (every block holds a candidate,
  // none or all of them hits), searched from every position.
  const std::uint8_t alphabet[] = {0xFF, 0xD8, 0xFF, 0x00, 0xD0, 0xD7, 0xD9, 0xC0, 0x12};
  std::mt19937 random(5);
  std::vector<std::string> data;
  for (int round = 0; round < 400; ++round) {
    std::string d(random() % 150, '\0');
    for (char& c : d) c = static_cast<char>(alphabet[random() % std::size(alphabet)]);
    data.push_back(std::move(d));
  }
  // What the data ends with decides whether it counts: a start needs a byte
  // after FF D8 FF, a marker the byte after its FF.
  for (std::size_t length = 0; length < 80; ++length)
    for (std::string end : {"\xFF\xD8\xFF", "\xFF\xD8\xFF\x01", "\xFF", "\xFF\xD9"})
      data.push_back(std::string(length, '\x12') + end);
  for (std::string run : {"\xFF", "\xD8", "\xFF\xD8", "\xD8\xFF", "\xFF\xD8\x12", "\xFF\xD0", "\xFF\x01"}) {
    std::string d;
    while (d.size() < 100) d += run;
    data.push_back(d);
    // FF 00 cannot be written in the list of C strings, where the zero would end the text. It is
    // entered as FF 01 and changed here, giving a run in which every FF is followed by a stuffing
    // byte. Other patterns are simply added twice.
    std::replace(d.begin(), d.end(), '\x01', '\x00');
    data.push_back(d);
    // After a long run, one true start at the very end shows that the search neither stops early
    // nor loses its place.
    data.push_back(d + "\xFF\xD8\xFF\x01");
  }
  // Each piece of data ends where readable memory ends, so a search that
  // reads one byte too far stops the test.
  testing::ReadableEnd guarded(4096);
  for (const std::string& held : data) {
    const std::string_view d(guarded.place(held.data(), held.size()), held.size());
    // Positions run to one past the end, so a caller that steps beyond the last byte must also get
    // the byte loop's answer instead of a read outside the data.
    for (std::size_t from = 0; from <= d.size() + 1; ++from)
      for (ms::Width width : wide) {
        ASSERT_EQ(ms::start_of_image(d, from, width), ms::start_of_image(d, from, ms::Width::bytes))
            << "start of image from " << from << " in " << d.size() << " bytes, width " << int(width);
        ASSERT_EQ(ms::marker(d, from, width), ms::marker(d, from, ms::Width::bytes))
            << "marker from " << from << " in " << d.size() << " bytes, width " << int(width);
      }
  }
}

TEST(EmbeddedJpeg, DataThatSendsTheSearchBackAndForthGivesTheSameAnswer) {
  // Thousands of starts whose first segment claims to run 60 KB ahead, each
  // walk going there and the next one coming back, then one real stream: the
  // windows would be filled again and again, so the search reads the file
  // whole instead and finds the same stream.
  testing::TempDir dir;
  // Sixteen bytes of padding put the first start exactly where the search begins.
  std::string data(16, '\0');
  // The length EA 60 is 60000, so a walk from p goes on at p + 4 + 60000. The first start, at 16,
  // leads to 60020; the last, at 18010, to 78014.
  for (int i = 0; i < 3000; ++i) data += std::string("\xFF\xD8\xFF\xE1\xEA\x60", 6);
  // The filler spans 18016 to 88016, so each of those jumps lands in it. A byte of 11 is no
  // marker, the walk ends there and the search returns to the next start.
  data += std::string(70000, '\x11');
  const std::size_t at = data.size();
  const std::string jpeg = fixtures::make_jpeg({.width = 40, .height = 30});
  data += jpeg;
  auto file = FileWindow::open(dir.write("bounce.raw", data), 4096);
  ASSERT_TRUE(file.ok());
  auto found = find_embedded_jpeg(*file);
  // Reading more than three times the file's size proves that the data took the costly path;
  // without this check the test could pass on input that never caused it.
  EXPECT_GT(file->bytes_read(), 3 * data.size()) << "the windows were not filled again and again";
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->offset, at);
  EXPECT_EQ(found->length, jpeg.size());
  EXPECT_FALSE(file->failed());
}

TEST(EmbeddedJpeg, AFileCutShortWhileItIsReadIsNotTrusted) {
  testing::TempDir dir;
  const std::string nef = fixtures::make_nef_like({});
  const std::string path = dir.write("DSC_1.NEF", nef);
  // With a 64-byte window most of the file is still unread when it is cut, so the search has to
  // run into the missing half.
  auto file = FileWindow::open(path, 64);
  ASSERT_TRUE(file.ok());
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(nef.size() / 2)), 0);
  (void)find_embedded_jpeg(*file);
  // The search result is ignored on purpose. After searching, a caller has to ask failed(),
  // because an answer alone does not show that bytes were missing.
  EXPECT_TRUE(file->failed());
  EXPECT_EQ(FileWindow::open(dir.at("missing.nef")).error(), "No such file or directory (os error 2)");
}

TEST(DngPreview, TheFirstDirectoryPreviewBecomesAJpeg) {
  auto jpeg = dng_preview_jpeg(fixtures::make_dng({}));
  ASSERT_TRUE(jpeg.has_value());
  auto header = read_jpeg_header(*jpeg);
  ASSERT_TRUE(header.ok());
  EXPECT_EQ(header->width, 64u);
  EXPECT_EQ(header->height, 48u);
  // A first directory without a preview, or with one 2100 pixels wide, gives no result rather than
  // an error.
  EXPECT_FALSE(dng_preview_jpeg(fixtures::make_dng({.preview_width = 0, .preview_height = 0})).has_value());
  EXPECT_FALSE(dng_preview_jpeg(fixtures::make_dng({.preview_width = 2100, .preview_height = 20})).has_value());
  // A plain RGB TIFF has no sub-directories: not a DNG preview.
  EXPECT_FALSE(dng_preview_jpeg(fixtures::make_tiff({})).has_value());
}

// The first directory is read through the TIFF walk with the TIFF decoder's
// defaults for the fields a file may leave out, so that it is taken for a
// preview exactly when the decoder would take it for one.
TEST(DngPreview, TheFirstDirectoryCountsAsTheTiffDecoderSeesIt) {
  const std::string dng = fixtures::make_dng({});
  // The DNG with IFD0's entry of `tag` given another tag (one nobody reads:
  // the field is left out) or another type.
  auto changed = [&](std::uint16_t tag, std::uint16_t new_tag, std::uint16_t new_type) {
    std::string bytes = dng;
    MemoryTiff data(bytes);
    const auto walk = TiffWalk::from_header(data, true);
    // Bytes 4 to 7 of a TIFF header hold the position of the first directory, which is where the
    // entry is looked up.
    const auto entry = walk->find(walk->u32(4), tag);
    // The lambda returns a string, so ASSERT, which returns nothing, cannot be used. The check is
    // recorded and the unchanged bytes go back.
    EXPECT_TRUE(entry.has_value()) << tag;
    if (!entry) return bytes;
    // The new values are written in the file's own byte order; otherwise a tag would read back
    // with its two bytes swapped.
    const bool big = walk->big_endian();
    auto put16 = [&](std::uint64_t at, std::uint16_t v) {
      bytes[at] = static_cast<char>(big ? v >> 8 : v & 0xFF);
      bytes[at + 1] = static_cast<char>(big ? v & 0xFF : v >> 8);
    };
    put16(entry->offset, new_tag);
    // In a directory entry the type follows the two-byte tag. Count and value stay as they were,
    // so each case differs from the original in one field only.
    put16(entry->offset + 2, new_type);
    return bytes;
  };
  constexpr std::uint16_t kNobodys = 0xC7FF;
  using namespace exif_tag;
  struct Case {
    const char* what;
    std::string file;
    bool preview;
  };
  // Passing a tag as its own replacement changes just the type. Leaving out a field is not the
  // same as refusing: three samples still imply RGB, while samples and bits per sample fall back
  // to one and rule the preview out.
  const Case cases[] = {
      {"as made", dng, true},
      {"sub-directories as SHORT", changed(kSubIfds, kSubIfds, kShort), false},
      {"no sub-directories", changed(kSubIfds, kNobodys, kLong), false},
      {"no photometric tag (three samples: RGB)", changed(kPhotometric, kNobodys, kShort), true},
      {"no samples per pixel (one)", changed(kSamplesPerPixel, kNobodys, kShort), false},
      {"no bits per sample (one)", changed(kBitsPerSample, kNobodys, kShort), false},
      {"the width as ASCII", changed(kImageWidth, kImageWidth, kAscii), false},
  };
  testing::TempDir dir;
  // Each case goes through memory and through a file, so the two entry points cannot drift apart
  // in what they accept.
  for (const auto& c : cases) {
    EXPECT_EQ(dng_preview_jpeg(c.file).has_value(), c.preview) << c.what;
    EXPECT_EQ(dng_preview_jpeg_of_file(dir.write("a.dng", c.file)).has_value(), c.preview) << c.what << ", from the file";
  }
}

TEST(RawOrientation, TiffStructuredFilesGiveTheirOwnOthersAskLibRaw) {
  EXPECT_EQ(raw_file_orientation(fixtures::make_nef_like({.orientation = 6})), 6u);
  EXPECT_EQ(raw_file_orientation(fixtures::make_dng({.orientation = 1})), 1u);
  // An ORF-style header ("IIRO" instead of the TIFF magic 42) is not TIFF
  // structured; LibRaw still reads the file's orientation.
  std::string orf = fixtures::make_dng({.orientation = 8});
  // Only the two magic bytes change; the directories behind them stay intact, which is why the
  // orientation of 8 can still be found.
  orf[2] = 'R';
  orf[3] = 'O';
  EXPECT_EQ(raw_file_orientation(orf), 8u);
  // Bytes that neither reader understands give 1, the upright orientation, and not a failure.
  EXPECT_EQ(raw_file_orientation("not a raw file at all"), 1u);
}

TEST(RawOrientation, ReadThroughWindowsTheFileGivesWhatMemoryGives) {
  testing::TempDir dir;
  std::string orf = fixtures::make_dng({.orientation = 8});
  orf[2] = 'R';
  orf[3] = 'O';
  const std::string files[] = {
      fixtures::make_nef_like({.orientation = 6}),
      fixtures::make_dng({.orientation = 3}),
      fixtures::make_jpeg({.orientation = 5}).substr(12),  // the EXIF block of a JPEG
      orf,
      "not a raw file at all",
      fixtures::make_nef_like({.orientation = 6}).substr(0, 60),
  };
  int i = 0;
  for (const std::string& bytes : files) {
    const std::string path = dir.write("f" + std::to_string(i++) + ".raw", bytes);
    // The smallest window forces directory entries and values across window edges, while the
    // default size covers the ordinary case.
    for (std::size_t window : {std::size_t(16), FileWindow::kDefaultWindow}) {
      auto file = FileWindow::open(path, window);
      ASSERT_TRUE(file.ok());
      EXPECT_EQ(raw_file_orientation(*file), raw_file_orientation(bytes)) << path << ", window " << window;
      auto in_memory = parse_exif(bytes);
      auto windowed = parse_exif(*file);
      ASSERT_EQ(windowed.ok(), in_memory.ok()) << path;
      if (in_memory.ok()) {
        ASSERT_EQ(windowed->fields.size(), in_memory->fields.size()) << path;
        for (std::size_t f = 0; f < in_memory->fields.size(); ++f) {
          EXPECT_EQ(windowed->fields[f].tag, in_memory->fields[f].tag);
          EXPECT_EQ(windowed->fields[f].value, in_memory->fields[f].value);
        }
        EXPECT_EQ(windowed->thumbnail, in_memory->thumbnail);
      } else {
        // Where memory gives an error, the windowed reader must give the same text, so callers see
        // no difference between the two.
        EXPECT_EQ(windowed.error(), in_memory.error()) << path;
      }
      // Cut or foreign content is a matter of format, not a failed read: the flag stays clear even
      // for the 60-byte piece.
      EXPECT_FALSE(file->failed());
    }
  }
}

TEST(LibRawEntry, ProbeLeavesOutParametersAndErrorsAreLibRawTexts) {
  const auto& libraw = libraw_module();
  ASSERT_TRUE(libraw.ok()) << libraw.error();
  const std::string dng = fixtures::make_dng({});
  // The pointer 0x1 and the 77s are marks that are never used as real values. If they are
  // unchanged after the call, the probe did not write to its outputs.
  void* image = reinterpret_cast<void*>(0x1);
  const std::uint16_t* samples = nullptr;
  std::uint32_t width = 77, height = 77, colours = 77;
  std::uint64_t count = 77;
  char error[512] = {0};
  ASSERT_EQ(libraw->libraw_develop(reinterpret_cast<const std::uint8_t*>(dng.data()), dng.size(), 1, &image, &samples,
                                   &width, &height, &colours, &count, error, sizeof error),
            0);
  EXPECT_EQ(image, reinterpret_cast<void*>(0x1));
  EXPECT_EQ(width, 77u);
  EXPECT_EQ(count, 77u);

  const std::string jpeg = fixtures::make_jpeg({});
  EXPECT_EQ(libraw->libraw_develop(reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size(), 0, &image,
                                   &samples, &width, &height, &colours, &count, error, sizeof error),
            -1);
  EXPECT_STREQ(error, "Unsupported file format or not RAW file");
  // A text longer than the buffer is cut and terminated.
  char tiny[8];
  // Filling the buffer with z ensures that the terminator checked below was written by the call.
  // Eight bytes leave room for seven letters.
  std::memset(tiny, 'z', sizeof tiny);
  libraw->libraw_develop(reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size(), 0, &image, &samples, &width,
                         &height, &colours, &count, tiny, sizeof tiny);
  EXPECT_STREQ(tiny, "Unsuppo");
}

TEST(LibRawEntry, MonochromeDevelopsToOneColour) {
  const auto& libraw = libraw_module();
  ASSERT_TRUE(libraw.ok()) << libraw.error();
  const std::string dng = fixtures::make_dng({.preview_width = 0, .preview_height = 0, .grey = true});
  void* image = nullptr;
  const std::uint16_t* samples = nullptr;
  std::uint32_t width = 0, height = 0, colours = 0;
  std::uint64_t count = 0;
  char error[512] = {0};
  ASSERT_EQ(libraw->libraw_develop(reinterpret_cast<const std::uint8_t*>(dng.data()), dng.size(), 0, &image, &samples,
                                   &width, &height, &colours, &count, error, sizeof error),
            0)
      << error;
  EXPECT_EQ(colours, 1u);
  // The count is in samples, not bytes or pixels; with one colour it equals width times height.
  EXPECT_EQ(count, std::uint64_t(width) * height);
  // The image belongs to the caller after a successful development and goes back through the
  // library's own function.
  libraw->libraw_free_developed_image(image);
}

class GenericDevelopment : public CacheTest {};

TEST_F(GenericDevelopment, DevelopsOncePerFileVersionIntoA16BitPng) {
  const std::string raw = write("photos/IMG_1.dng", fixtures::make_dng({}));
  auto first = develop_generic_raw(raw);
  ASSERT_TRUE(first.ok()) << first.error();
  // rfind with position 0 tests for a prefix: the path must begin with this text.
  EXPECT_EQ(first->rfind(cache_dir() + "/generic-raw-", 0), 0u);
  auto png = decode_png(testing::read_all(*first));
  ASSERT_TRUE(png.ok());
  EXPECT_EQ(png->channels(), Channels::rgb);
  EXPECT_EQ(png->sample(), Sample::u16);
  // The width is that of the developed sensor picture. The fixture's preview is 64 wide, so 128
  // shows that the preview was not used instead.
  EXPECT_EQ(png->width(), 128u);
  EXPECT_TRUE(pipeline_testing::near(pipeline_testing::pixel(*png, 20, 20), fixtures::kTopLeft, 70));

  // Unchanged: the same file, and the RAW file is not even read.
  {
    // Only reads of this RAW file fail, with EIO; other operations go through. The block ends the
    // fault before the next development, which has to read the file again.
    fs::ScopedFault no_reads([&](fs::Op op, std::string_view path) { return op == fs::Op::read && path == raw ? EIO : 0; });
    auto second = develop_generic_raw(raw);
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(*second, *first);
  }
  // A new last-write time gives a new development.
  struct utimbuf times {1000000000, 1000000000};
  // Contents and size stay the same, so the time alone must be enough to change the cached path.
  ASSERT_EQ(::utime(raw.c_str(), &times), 0);
  auto third = develop_generic_raw(raw);
  ASSERT_TRUE(third.ok());
  EXPECT_NE(*third, *first);
}

TEST_F(GenericDevelopment, AGreySensorGivesAnRgbPngWithEqualChannels) {
  const std::string raw = write("mono.dng", fixtures::make_dng({.preview_width = 0, .preview_height = 0, .grey = true}));
  auto path = develop_generic_raw(raw);
  ASSERT_TRUE(path.ok()) << path.error();
  auto png = decode_png(testing::read_all(*path));
  ASSERT_TRUE(png.ok());
  ASSERT_EQ(png->channels(), Channels::rgb);
  const auto* s = png->samples<std::uint16_t>();
  bool equal = true, varied = false;
  for (std::size_t i = 0; i < std::size_t(png->width()) * png->height(); ++i) {
    equal = equal && s[i * 3] == s[i * 3 + 1] && s[i * 3] == s[i * 3 + 2];
    // A picture of one flat value would also have equal channels; this makes sure there is real
    // content to compare.
    varied = varied || s[i * 3] != s[0];
  }
  EXPECT_TRUE(equal);
  EXPECT_TRUE(varied);
}

TEST_F(GenericDevelopment, RefusalsAndFailuresLeaveNothingBehind) {
  const std::string nef = write("DSC_1.NEF", fixtures::make_nef_like({}));
  const std::string jpeg = write("a.jpg", fixtures::make_jpeg({}));
  EXPECT_EQ(develop_generic_raw(nef).error(), "汎用現像の対象外です。");
  EXPECT_EQ(develop_generic_raw(jpeg).error(), "汎用現像の対象外です。");
  EXPECT_EQ(libraw_develop_locked(nef, false).error(), "汎用現像の対象はNikon NEF/NRW以外のRAWです。");

  // The extension passes the gate but the content is a JPEG, so the refusal comes from LibRaw and
  // its text is appended to the message.
  const std::string cr3 = write("IMG_2.CR3", fixtures::make_jpeg({}));
  EXPECT_EQ(develop_generic_raw(cr3).error(),
            "このRAWの現像には対応できません: Unsupported file format or not RAW file");
  EXPECT_TRUE(cache_entries().empty());

  const std::string missing = dir.at("gone.dng");
  EXPECT_EQ(develop_generic_raw(missing).error(), "No such file or directory (os error 2)");

  // A rename that fails removes the temporary file.
  const std::string raw = write("IMG_3.dng", fixtures::make_dng({}));
  {
    // The failure comes at the last step, after the developed picture has been written under a
    // temporary name.
    fs::ScopedFault rename_fails([](fs::Op op, std::string_view) { return op == fs::Op::rename ? EXDEV : 0; });
    EXPECT_EQ(develop_generic_raw(raw).error(), "Invalid cross-device link (os error 18)");
  }
  EXPECT_TRUE(cache_entries().empty());
}

TEST_F(GenericDevelopment, ProbeOpensWithoutDeveloping) {
  // DNG content under another RAW extension: the name decides only whether the file is admitted,
  // and LibRaw goes by the bytes.
  const std::string raw = write("IMG_4.arw", fixtures::make_dng({}));
  auto probed = libraw_develop_locked(raw, true);
  ASSERT_TRUE(probed.ok()) << probed.error();
  // Success with an empty optional is the probe's answer: the file opens, but there is no
  // developed path.
  EXPECT_FALSE(probed->has_value());
  const auto tag = generic_raw_cache_tag();
  ASSERT_TRUE(tag.ok()) << tag.error();
  // The LibRaw version is part of the tag, so another version of the library yields another tag.
  EXPECT_EQ(*tag, std::string("libraw-") + libraw_module()->libraw_library_version() + "-srgb16-v1");
  EXPECT_EQ(tag->rfind("libraw-0.2", 0), 0u);
}

TEST(PathLock, OneHolderPerTextAndEntriesAreSwept) {
  std::atomic<int> inside{0}, most{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      auto guard = lock_path("/same/text");
      ASSERT_TRUE(guard.ok());
      const int now = ++inside;
      most = std::max(most.load(), now);
      // Giving up the processor while inside invites the other threads in; a lock that let two
      // through would raise the count to 2.
      std::this_thread::yield();
      --inside;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(most.load(), 1);
  {
    // One thread holds both guards at once. If the texts were compared without regard to case, the
    // second call would wait for the first forever.
    auto a = lock_path("/a");
    auto b = lock_path("/A");  // another text: another lock, no waiting
    ASSERT_TRUE(a.ok());
    ASSERT_TRUE(b.ok());
  }
  auto unrelated = lock_path("/z");
  // By now the guards for the earlier texts are released, so at most the entry for /z may remain.
  EXPECT_LE(path_lock_entries_for_tests(), 1u);
}

TEST(PathLock, AHolderThatFailsPoisonsTheLockForItsWaiters) {
  std::atomic<bool> holding{false};
  std::thread holder([&] {
    try {
      auto guard = lock_path("/poisoned");
      // Set only after the lock is held, so that the main thread cannot get in first and become
      // the holder itself.
      holding = true;
      // Fail only once the waiter has joined the queue for this path.
      while (path_lock_users_for_tests("/poisoned") < 2) std::this_thread::yield();
      // The guard is destroyed while the exception unwinds, and that is what poisons the lock. The
      // catch outside keeps the exception from ending the whole program.
      throw std::runtime_error("failed inside");
    } catch (const std::runtime_error&) {
    }
  });
  while (!holding) std::this_thread::yield();
  auto waiter = lock_path("/poisoned");
  // Joined before the assertions, because an ASSERT that returned with the thread still joinable
  // would terminate the program.
  holder.join();
  ASSERT_FALSE(waiter.ok());
  EXPECT_EQ(waiter.error(), "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace quorvel::pipeline
