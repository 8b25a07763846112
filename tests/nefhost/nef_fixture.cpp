/*
 * Writes a small uncompressed TIFF with DNG tags that a raw reader can develop: a grey ramp with a
 * red block in the stored top-left corner, both tinted by the as-shot neutral. write_nef_fixture
 * checks the size, sets the tags, writes the rows in order and closes the file. Only then may
 * patch_orientation reopen it, because the directory it edits has to be complete on disk. Failures
 * are thrown as std::runtime_error with the path in the message.
 */
#include "nefhost/nef_fixture.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

namespace quorvel::testing {
namespace {

constexpr std::uint16_t kWhiteLevel = 16383;  // a 14-bit sensor

// XYZ (D65) to linear sRGB: the "camera" of these files sees sRGB primaries,
// so LibRaw's camera-to-sRGB matrix comes out as the identity.
constexpr float kColorMatrix[9] = {3.2406f, -1.5372f, -0.4986f, -0.9689f, 1.8758f,
                                   0.0415f, 0.0557f,  -0.2040f, 1.0570f};

// Lets unique_ptr close the TIFF on every way out, including when fail() throws halfway through
// the writing.
struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};

[[noreturn]] void fail(const std::string& path, const char* what) {
  throw std::runtime_error("cannot write fixture " + path + ": " + what);
}

// libtiff refuses orientations outside 1..8, so an invalid value is written
// as 1 and then put into IFD0's entry directly.
void patch_orientation(const std::string& path, std::uint16_t value) {
  // Opening for both reading and writing keeps the existing contents; output mode alone would
  // truncate the file.
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  auto u16 = [&](std::streamoff at) {
    unsigned char b[2];
    f.seekg(at);
    f.read(reinterpret_cast<char*>(b), 2);
    return static_cast<std::uint16_t>(b[0] | b[1] << 8);
  };
  unsigned char h[8];
  f.read(reinterpret_cast<char*>(h), 8);
  if (!f || h[0] != 'I' || h[1] != 'I') fail(path, "unexpected byte order");
  // Bytes 4 to 7 of a TIFF header give the offset of the first directory, lowest byte first. The
  // top byte is made unsigned before the shift so that it cannot run into the sign bit of an int.
  std::streamoff ifd = h[4] | h[5] << 8 | h[6] << 16 | static_cast<std::uint32_t>(h[7]) << 24;
  std::uint16_t count = u16(ifd);
  for (std::uint16_t i = 0; i < count; ++i) {
    // A directory is a 2-byte count followed by 12-byte entries, so entry 3 starts 2 + 36 = 38
    // bytes after the directory.
    std::streamoff entry = ifd + 2 + 12 * i;
    if (u16(entry) != TIFFTAG_ORIENTATION) continue;
    unsigned char v[2] = {static_cast<unsigned char>(value & 0xFF), static_cast<unsigned char>(value >> 8)};
    // The value field starts 8 bytes into the entry, and a single 16-bit value is stored there
    // directly, in its first two bytes.
    f.seekp(entry + 8);
    f.write(reinterpret_cast<char*>(v), 2);
    if (!f) fail(path, "cannot patch the orientation");
    return;
  }
  fail(path, "no orientation entry");
}

}  // namespace

bool is_marker_pixel(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
  // The block covers a quarter of each side, 24x16 pixels in a 96x64 image, and at least one pixel
  // when a side is shorter than 4.
  return x < std::max<std::uint32_t>(1, width / 4) && y < std::max<std::uint32_t>(1, height / 4);
}

void write_nef_fixture(const std::string& path, const NefFixture& shape) {
  if (shape.width < kMinFixtureSide || shape.height < kMinFixtureSide) fail(path, "sides below 22 pixels");
  {
    // The "l" forces little-endian output on any host, which patch_orientation relies on. The
    // enclosing block ends before the patch, so the file is closed by then.
    std::unique_ptr<TIFF, TiffCloser> tif(TIFFOpen(path.c_str(), "wl"));
    if (!tif) fail(path, "TIFFOpen failed");
    TIFF* t = tif.get();
    const std::uint8_t dng_version[4] = {1, 4, 0, 0};
    const std::uint8_t dng_backward[4] = {1, 1, 0, 0};
    float neutral[3];
    for (int c = 0; c < 3; ++c) neutral[c] = static_cast<float>(shape.as_shot_neutral[c]);
    std::uint32_t white[3] = {kWhiteLevel, kWhiteLevel, kWhiteLevel};
    bool ok = TIFFSetField(t, TIFFTAG_SUBFILETYPE, 0) && TIFFSetField(t, TIFFTAG_IMAGEWIDTH, shape.width) &&
              TIFFSetField(t, TIFFTAG_IMAGELENGTH, shape.height) && TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16) &&
              TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3) && TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE) &&
              TIFFSetField(t, TIFFTAG_PHOTOMETRIC, 34892 /* LinearRaw */) &&
              TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, shape.height) &&
              TIFFSetField(t, TIFFTAG_MAKE, shape.make.c_str()) && TIFFSetField(t, TIFFTAG_MODEL, shape.model.c_str()) &&
              TIFFSetField(t, TIFFTAG_SOFTWARE, "quorvel test fixture") &&
              TIFFSetField(t, TIFFTAG_DNGVERSION, dng_version) &&
              TIFFSetField(t, TIFFTAG_DNGBACKWARDVERSION, dng_backward) &&
              TIFFSetField(t, TIFFTAG_UNIQUECAMERAMODEL, (shape.make + " " + shape.model).c_str()) &&
              TIFFSetField(t, TIFFTAG_COLORMATRIX1, 9, kColorMatrix) &&
              TIFFSetField(t, TIFFTAG_CALIBRATIONILLUMINANT1, 21 /* D65 */) &&
              TIFFSetField(t, TIFFTAG_ASSHOTNEUTRAL, 3, neutral) && TIFFSetField(t, TIFFTAG_WHITELEVEL, 3, white);
    bool valid_orientation = shape.orientation >= 1 && shape.orientation <= 8;
    if (shape.has_orientation) {
      // An invalid value gets 1 as a placeholder so that the entry exists to be patched. Without
      // has_orientation the tag is left unset.
      ok = ok && TIFFSetField(t, TIFFTAG_ORIENTATION, valid_orientation ? shape.orientation : 1);
    }
    if (!ok) fail(path, "TIFFSetField failed");

    std::vector<std::uint16_t> row(static_cast<std::size_t>(shape.width) * 3);
    for (std::uint32_t y = 0; y < shape.height; ++y) {
      for (std::uint32_t x = 0; x < shape.width; ++x) {
        // Runs from 0 at the left edge to 1 at the right. The grey below therefore starts at 0.06
        // and reaches 0.30 in the top right corner and 0.46 in the bottom right.
        double fx = shape.width > 1 ? double(x) / (shape.width - 1) : 0.5;
        double fy = shape.height > 1 ? double(y) / (shape.height - 1) : 0.5;
        // A grey ramp seen under the shooting light, i.e. scaled by the neutral.
        double grey = 0.06 + 0.40 * fx * (0.6 + 0.4 * fy);
        double rgb[3] = {grey * shape.as_shot_neutral[0], grey * shape.as_shot_neutral[1],
                         grey * shape.as_shot_neutral[2]};
        if (is_marker_pixel(x, y, shape.width, shape.height)) {
          rgb[0] = 0.85 * shape.as_shot_neutral[0];
          rgb[1] = 0.03 * shape.as_shot_neutral[1];
          rgb[2] = 0.03 * shape.as_shot_neutral[2];
        }
        for (int c = 0; c < 3; ++c) {
          // Adding 0.5 rounds to nearest: 0.85 * 16383 = 13925.55 becomes 13926. Clamping first
          // keeps the result between 0 and the white level.
          row[x * 3 + c] = static_cast<std::uint16_t>(std::clamp(rgb[c], 0.0, 1.0) * kWhiteLevel + 0.5);
        }
      }
      if (TIFFWriteScanline(t, row.data(), y, 0) < 0) fail(path, "TIFFWriteScanline failed");
    }
  }
  if (shape.has_orientation && (shape.orientation < 1 || shape.orientation > 8)) {
    patch_orientation(path, shape.orientation);
  }
}

}  // namespace quorvel::testing
