#include "browser/exif_container.h"

#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>

#include <exiv2/bmffimage.hpp>
#include <exiv2/error.hpp>
#include <exiv2/exif.hpp>
#include <exiv2/futils.hpp>
#include <exiv2/jpgimage.hpp>
#include <exiv2/pngimage.hpp>
#include <exiv2/webpimage.hpp>
#include <exiv2/xmp_exiv2.hpp>

#include "core/exiv2_library.h"

#include "browser/capture_time.h"

namespace quorvel::browser {

namespace {

bool has_brand(const unsigned char* brand) {
  // Structural brands of the image file format and the brands of its image kinds.
  static constexpr const char* kBrands[] = {"mif1", "msf1", "mif2", "heic", "heix", "heim", "heis",
                                            "hevc", "hevx", "avif", "avis"};
  for (const char* b : kBrands)
    if (std::memcmp(brand, b, 4) == 0) return true;
  return false;
}

bool is_heif(const unsigned char* head, std::size_t length) {
  if (length < 16 || std::memcmp(head + 4, "ftyp", 4) != 0) return false;
  std::size_t box = std::size_t(head[0]) << 24 | std::size_t(head[1]) << 16 | std::size_t(head[2]) << 8 | head[3];
  if (box < 16) return false;
  box = std::min(box, length);
  if (has_brand(head + 8)) return true;
  for (std::size_t at = 16; at + 4 <= box; at += 4)
    if (has_brand(head + at)) return true;
  return false;
}

}  // namespace

void prepare_exif_library() { prepare_exiv2(); }

std::optional<ContainerFamily> container_family(int fd) {
  unsigned char head[256];
  ssize_t n = ::pread(fd, head, sizeof head, 0);
  if (n < 8) return std::nullopt;
  const auto length = static_cast<std::size_t>(n);
  if (head[0] == 0xFF && head[1] == 0xD8) return ContainerFamily::jpeg;
  static constexpr unsigned char kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (std::memcmp(head, kPng, 8) == 0) return ContainerFamily::png;
  if (length >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBP", 4) == 0)
    return ContainerFamily::webp;
  if (is_heif(head, length)) return ContainerFamily::heif;
  return std::nullopt;
}

std::array<std::optional<std::string>, 3> read_container_dates(const std::string& path, ContainerFamily family) {
  std::array<std::optional<std::string>, 3> out;
  prepare_exif_library();
  try {
    Exiv2::BasicIo::AutoPtr io(new Exiv2::FileIo(path));
    std::unique_ptr<Exiv2::Image> image;
    switch (family) {
      case ContainerFamily::jpeg: image.reset(new Exiv2::JpegImage(io, false)); break;
      case ContainerFamily::png: image.reset(new Exiv2::PngImage(io, false)); break;
      case ContainerFamily::webp: image.reset(new Exiv2::WebPImage(io)); break;
      case ContainerFamily::heif: image.reset(new Exiv2::BmffImage(io, false)); break;
    }
    if (!image || !image->good()) return out;
    image->readMetadata();
    const Exiv2::ExifData& exif = image->exifData();
    static const char* kKeys[3] = {"Exif.Photo.DateTimeOriginal", "Exif.Photo.DateTimeDigitized",
                                   "Exif.Image.DateTime"};
    for (int i = 0; i < 3; ++i) {
      auto it = exif.findKey(Exiv2::ExifKey(kKeys[i]));
      if (it == exif.end() || it->typeId() != Exiv2::asciiString || it->count() == 0) continue;
      std::string bytes(it->size(), '\0');
      it->copy(reinterpret_cast<Exiv2::byte*>(bytes.data()), Exiv2::littleEndian);
      out[i] = std::move(bytes);
    }
  } catch (...) {
    // Unknown, damaged or EXIF-less files simply have no capture time.
    return {};
  }
  return out;
}

}  // namespace quorvel::browser
