/*
 * Builds image files in memory, byte by byte except for the JPEG picture data, which libjpeg
 * compresses. The layers nest: date tags go into a TIFF structure, which is wrapped as an EXIF
 * segment inside a JPEG or as an item inside a HEIF file. Offsets are computed before anything is
 * written, so the size formulas and the writing code must change together.
 */
#include "photo_fixtures.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <jpeglib.h>

namespace quorvel::fixtures {

namespace {

// Appends integers in the chosen byte order. u32 is built from two u16 calls, so both halves and
// the bytes within them are swapped consistently: 0x01020304 gives 04 03 02 01 when little.
struct Writer {
  bool little;
  std::string out;
  void u8(std::uint8_t v) { out.push_back(static_cast<char>(v)); }
  void u16(std::uint16_t v) {
    if (little) { u8(v & 0xFF); u8(v >> 8); } else { u8(v >> 8); u8(v & 0xFF); }
  }
  void u32(std::uint32_t v) {
    if (little) { u16(v & 0xFFFF); u16(v >> 16); } else { u16(v >> 16); u16(v & 0xFFFF); }
  }
};

std::string be32(std::uint32_t v) {
  Writer w{false, {}};
  w.u32(v);
  return w.out;
}
std::string be16(std::uint16_t v) {
  Writer w{false, {}};
  w.u16(v);
  return w.out;
}

std::string box(std::string_view type, std::string_view payload) {
  // The size field counts its own 4 bytes and the 4 of the type, so an empty payload gives 8.
  // `type` must be exactly four characters.
  return be32(static_cast<std::uint32_t>(8 + payload.size())) + std::string(type) + std::string(payload);
}
std::string full_box(std::string_view type, std::uint8_t version, std::string_view payload) {
  std::string head(1, static_cast<char>(version));
  // A full box has a version byte and three flag bytes, here zero, ahead of its payload.
  head += std::string(3, '\0');
  return box(type, head + std::string(payload));
}

}  // namespace

TiffTag ascii_tag(std::uint16_t tag, std::string_view text) {
  return TiffTag{tag, kAscii, static_cast<std::uint32_t>(text.size()), std::string(text), 0};
}

TiffTag ascii_date(std::uint16_t tag, std::string_view date) {
  std::string text(date);
  // The usual 19 characters plus the NUL make the count of 20.
  text.push_back('\0');
  return ascii_tag(tag, text);
}

TiffTag long_tag(std::uint16_t tag, std::uint32_t value) { return TiffTag{tag, kLong, 1, std::nullopt, value}; }

std::string tiff_file(bool little_endian, std::vector<TiffTag> ifd0, std::vector<TiffTag> exif) {
  // A directory is a 2-byte count, 12 bytes per tag and a 4-byte link to the next. The extra tag
  // is the Exif pointer, counted here before it is added below. With no IFD0 tags and one Exif
  // tag: 18 bytes, so the Exif IFD starts at 26 and the data area at 26 + 18 = 44.
  const std::uint32_t ifd0_size = 2 + 12 * static_cast<std::uint32_t>(ifd0.size() + (exif.empty() ? 0 : 1)) + 4;
  const std::uint32_t exif_offset = kIfd0Offset + ifd0_size;
  const std::uint32_t exif_size = exif.empty() ? 0 : 2 + 12 * static_cast<std::uint32_t>(exif.size()) + 4;
  if (!exif.empty()) ifd0.push_back(long_tag(kExifPointer, exif_offset));
  std::uint32_t data_offset = exif_offset + exif_size;
  std::string data;
  Writer w{little_endian, {}};
  w.out = little_endian ? std::string("II*\0", 4) : std::string("MM\0*", 4);
  w.u32(kIfd0Offset);
  // Both directories share `data`, so the tags of the second continue where the first stopped.
  // Tags are written in the order given.
  auto write_ifd = [&](const std::vector<TiffTag>& tags) {
    w.u16(static_cast<std::uint16_t>(tags.size()));
    for (const auto& t : tags) {
      w.u16(t.tag);
      w.u16(t.type);
      w.u32(t.count);
      if (t.data) {
        // The offset must be taken before the append, as it marks where this tag's bytes will
        // begin.
        w.u32(data_offset + static_cast<std::uint32_t>(data.size()));
        data += *t.data;
        // Padding to an even length keeps the next value on an even offset; the tag's count does
        // not include it.
        if (data.size() % 2) data.push_back('\0');
      } else {
        w.u32(t.value);
      }
    }
    // Zero means that no further directory follows.
    w.u32(0);
  };
  write_ifd(ifd0);
  if (!exif.empty()) write_ifd(exif);
  return w.out + data;
}

std::string exif_tiff(std::string_view date_time_original, std::optional<std::string_view> date_time) {
  std::vector<TiffTag> ifd0;
  if (date_time) ifd0.push_back(ascii_date(kDateTime, *date_time));
  return tiff_file(true, ifd0, {ascii_date(kDateTimeOriginal, date_time_original)});
}

std::string make_jpeg(int width, int height, int seed) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  // One RGB row is reused for each scanline, since libjpeg takes the samples during the write
  // call.
  std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3);
  while (cinfo.next_scanline < cinfo.image_height) {
    const int y = static_cast<int>(cinfo.next_scanline);
    for (int x = 0; x < width; ++x) {
      // The seed shifts each channel, so different seeds give different pictures of the same size.
      row[x * 3 + 0] = static_cast<unsigned char>((x * 7 + seed * 13) & 0xFF);
      row[x * 3 + 1] = static_cast<unsigned char>((y * 5 + seed * 29) & 0xFF);
      row[x * 3 + 2] = static_cast<unsigned char>(((x + y) * 3 + seed) & 0xFF);
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // The buffer and size are final only after jpeg_finish_compress. libjpeg allocated the memory,
  // so it is copied here and then freed by hand.
  std::string out(reinterpret_cast<char*>(buffer), size);
  std::free(buffer);
  return out;
}

std::string jpeg_segment(std::uint8_t marker, std::string_view contents) {
  // The length field includes its own two bytes but not the marker: 6 bytes of contents are stored
  // as 8. Contents must therefore stay within 65533 bytes.
  return std::string{'\xFF', static_cast<char>(marker)} + be16(static_cast<std::uint16_t>(contents.size() + 2)) +
         std::string(contents);
}

std::string insert_app1(std::string jpeg, std::string_view contents) {
  // Offset 2 is just past the SOI marker, where the segment goes if no APP0 follows.
  std::size_t at = 2;
  if (jpeg.size() > 4 && static_cast<unsigned char>(jpeg[2]) == 0xFF && static_cast<unsigned char>(jpeg[3]) == 0xE0) {
    std::size_t length = (static_cast<unsigned char>(jpeg[4]) << 8) | static_cast<unsigned char>(jpeg[5]);
    // The length is counted from offset 4. A JFIF segment of length 16 ends at 20, and the new
    // segment goes there.
    at = 4 + length;
  }
  jpeg.insert(at, jpeg_segment(0xE1, contents));
  return jpeg;
}

std::string exif_app1_contents(std::string_view tiff) { return std::string("Exif\0\0", 6) + std::string(tiff); }

std::string jpeg_with_exif(std::string_view date_time_original, int seed) {
  return insert_app1(make_jpeg(16, 16, seed), exif_app1_contents(exif_tiff(date_time_original)));
}

std::string spread_date_text(int i) {
  // 7919 and 2000 share no factor, so 2000 successive values of i give 2000 different days. For i
  // = 1, day is 1919, which gives "2020:04:16 01:00:00". Days of the month stop at 28, so each
  // date exists.
  const int day = (i * 7919) % 2000;
  const int year = 2015 + day / 360, month = 1 + (day % 360) / 30, mday = 1 + day % 28;
  char text[32];
  std::snprintf(text, sizeof text, "%04d:%02d:%02d %02d:%02d:%02d", year, month, mday, i % 24, (i / 24) % 60,
                (i / 1440) % 60);
  return text;
}

std::string heif_with_exif(std::string_view major_brand, std::string_view compatible_brands, std::string_view tiff) {
  std::string ftyp = box("ftyp", std::string(major_brand) + be32(0) + std::string(compatible_brands));
  std::string hdlr = full_box("hdlr", 0, be32(0) + "pict" + std::string(12, '\0') + std::string(1, '\0'));
  std::string pitm = full_box("pitm", 0, be16(1));
  // Item 1 is the primary picture and item 2 the EXIF block. Only item 2 gets a location below, as
  // the file holds no picture data.
  std::string infe_primary = full_box("infe", 2, be16(1) + be16(0) + "hvc1" + std::string(1, '\0'));
  std::string infe_exif = full_box("infe", 2, be16(2) + be16(0) + "Exif" + std::string(1, '\0'));
  std::string iinf = full_box("iinf", 0, be16(2) + infe_primary + infe_exif);
  // The item starts with a 4-byte offset to the TIFF header; zero means that it follows at once.
  const std::string exif_item = be32(0) + std::string(tiff);
  // iloc version 0: offset and length sizes 4, no base offset.
  auto iloc_with = [&](std::uint32_t exif_at) {
    std::string body;
    body += static_cast<char>(0x44);
    body += static_cast<char>(0x00);
    body += be16(1);
    body += be16(2) + be16(0) + be16(1) + be32(exif_at) + be32(static_cast<std::uint32_t>(exif_item.size()));
    return full_box("iloc", 0, body);
  };
  auto meta_with = [&](std::uint32_t exif_at) { return full_box("meta", 0, hdlr + pitm + iinf + iloc_with(exif_at)); };
  // The offset is a fixed 4 bytes wide, so meta has the same size with a placeholder of 0 as with
  // the real value. That breaks the circle of meta holding an offset that depends on its own
  // length.
  const std::size_t before_mdat = ftyp.size() + meta_with(0).size();
  // The 8 skips the header of the mdat box, so the offset points at the item itself.
  const auto exif_at = static_cast<std::uint32_t>(before_mdat + 8);
  return ftyp + meta_with(exif_at) + box("mdat", exif_item);
}

}  // namespace quorvel::fixtures
