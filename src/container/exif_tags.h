#pragma once
// The EXIF field types and the tag numbers the program reads or writes, named
// once for every reader: the TIFF walk, the EXIF rewrite, the capture time,
// the details panel and its index, time/GPS grouping, the AF point and the
// DNG preview's directory.

#include <cstdint>

namespace quorvel::pipeline {

enum ExifType : std::uint16_t {
  kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kSByte = 6, kUndefined = 7,
  kSShort = 8, kSLong = 9, kSRational = 10, kFloat = 11, kDouble = 12, kIfdType = 13,
};

// Bytes per element; 0 for a type TIFF does not define (its size cannot be known).
constexpr unsigned exif_type_size(std::uint16_t type) {
  switch (type) {
    case kByte: case kAscii: case kSByte: case kUndefined: return 1;
    case kShort: case kSShort: return 2;
    case kLong: case kSLong: case kFloat: case kIfdType: return 4;
    case kRational: case kSRational: case kDouble: return 8;
    default: return 0;
  }
}

namespace exif_tag {

// IFD0 (and IFD1)
inline constexpr std::uint16_t kImageWidth = 0x0100;
inline constexpr std::uint16_t kImageLength = 0x0101;
inline constexpr std::uint16_t kBitsPerSample = 0x0102;
inline constexpr std::uint16_t kPhotometric = 0x0106;
inline constexpr std::uint16_t kMake = 0x010F;
inline constexpr std::uint16_t kModel = 0x0110;
inline constexpr std::uint16_t kStripOffsets = 0x0111;
inline constexpr std::uint16_t kOrientation = 0x0112;
inline constexpr std::uint16_t kSamplesPerPixel = 0x0115;
inline constexpr std::uint16_t kStripByteCounts = 0x0117;
inline constexpr std::uint16_t kSoftware = 0x0131;
inline constexpr std::uint16_t kDateTime = 0x0132;
inline constexpr std::uint16_t kTileOffsets = 0x0144;
inline constexpr std::uint16_t kTileByteCounts = 0x0145;
inline constexpr std::uint16_t kSubIfds = 0x014A;
inline constexpr std::uint16_t kSampleFormat = 0x0153;
inline constexpr std::uint16_t kThumbnailOffset = 0x0201;
inline constexpr std::uint16_t kThumbnailLength = 0x0202;
inline constexpr std::uint16_t kCopyright = 0x8298;
inline constexpr std::uint16_t kExifIfdPointer = 0x8769;
inline constexpr std::uint16_t kGpsIfdPointer = 0x8825;

// Exif IFD
inline constexpr std::uint16_t kExposureTime = 0x829A;
inline constexpr std::uint16_t kFNumber = 0x829D;
inline constexpr std::uint16_t kExposureProgram = 0x8822;
inline constexpr std::uint16_t kIso = 0x8827;
inline constexpr std::uint16_t kDateTimeOriginal = 0x9003;
inline constexpr std::uint16_t kDateTimeDigitized = 0x9004;
inline constexpr std::uint16_t kExposureBias = 0x9204;
inline constexpr std::uint16_t kMeteringMode = 0x9207;
inline constexpr std::uint16_t kFlash = 0x9209;
inline constexpr std::uint16_t kFocalLength = 0x920A;
inline constexpr std::uint16_t kMakerNote = 0x927C;
inline constexpr std::uint16_t kColorSpace = 0xA001;
inline constexpr std::uint16_t kPixelXDimension = 0xA002;
inline constexpr std::uint16_t kPixelYDimension = 0xA003;
inline constexpr std::uint16_t kInteropPointer = 0xA005;
inline constexpr std::uint16_t kWhiteBalance = 0xA403;
inline constexpr std::uint16_t kFocalLength35mm = 0xA405;
inline constexpr std::uint16_t kLensSpecification = 0xA432;
inline constexpr std::uint16_t kLensModel = 0xA434;

// Interoperability IFD
inline constexpr std::uint16_t kInteropIndex = 0x0001;

// GPS IFD
inline constexpr std::uint16_t kGpsLatitudeRef = 0x0001;
inline constexpr std::uint16_t kGpsLatitude = 0x0002;
inline constexpr std::uint16_t kGpsLongitudeRef = 0x0003;
inline constexpr std::uint16_t kGpsLongitude = 0x0004;

// The directory of a Nikon maker note
inline constexpr std::uint16_t kNikonFocusMode = 0x0007;
inline constexpr std::uint16_t kNikonAfInfo = 0x00B7;

}  // namespace exif_tag

}  // namespace quorvel::pipeline
