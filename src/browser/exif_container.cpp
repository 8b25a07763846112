#include "browser/exif_container.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <exiv2/basicio.hpp>
#include <exiv2/bmffimage.hpp>
#include <exiv2/error.hpp>
#include <exiv2/exif.hpp>
#include <exiv2/image.hpp>
#include <exiv2/pngimage.hpp>
#include <exiv2/tiffimage.hpp>
#include <exiv2/webpimage.hpp>

#include "browser/capture_time.h"
#include "core/exiv2_library.h"
#include "container/file_window.h"
#include "container/jpeg_walk.h"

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

// The library's reading side over a descriptor we opened and checked, so that
// the file it parses is the one we looked at. Positioned reads keep it free of
// a shared file offset; writing is not offered.
class DescriptorIo : public Exiv2::BasicIo {
 public:
  DescriptorIo(const fs::ReadableFile& file, std::string path)
      : fd_(file.fd()), size_(file.size()), path_(std::move(path)) {}
  ~DescriptorIo() override { munmap(); }

  int open() override {
    position_ = 0;
    eof_ = false;
    return 0;
  }
  int close() override { return munmap(); }

  long write(const Exiv2::byte*, long) override { return 0; }
  long write(Exiv2::BasicIo&) override { return 0; }
  int putb(Exiv2::byte) override { return EOF; }
  void transfer(Exiv2::BasicIo&) override { throw Exiv2::Error(Exiv2::kerFunctionNotSupported, "transfer"); }

  Exiv2::DataBuf read(long count) override {
    if (count <= 0) return Exiv2::DataBuf();
    const std::uint64_t left = position_ < size_ ? size_ - position_ : 0;
    Exiv2::DataBuf buffer(static_cast<long>(std::min<std::uint64_t>(static_cast<std::uint64_t>(count), left)));
    const long n = read(buffer.pData_, buffer.size_);
    buffer.size_ = n;
    if (n < count) eof_ = true;
    return buffer;
  }

  long read(Exiv2::byte* out, long count) override {
    long done = 0;
    while (done < count) {
      const ssize_t n = ::pread(fd_, out + done, static_cast<std::size_t>(count - done),
                                static_cast<off_t>(position_ + static_cast<std::uint64_t>(done)));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) error_ = errno;
      if (n <= 0) break;
      done += n;
    }
    position_ += static_cast<std::uint64_t>(done);
    if (done < count) eof_ = true;
    return done;
  }

  int getb() override {
    Exiv2::byte b;
    return read(&b, 1) == 1 ? b : EOF;
  }

  // Like a stream: a position past the end is allowed, before the start not.
  int seek(long offset, Position from) override {
    const std::int64_t base = from == beg ? 0 : from == cur ? static_cast<std::int64_t>(position_)
                                                            : static_cast<std::int64_t>(size_);
    const std::int64_t target = base + offset;
    if (target < 0) return 1;
    position_ = static_cast<std::uint64_t>(target);
    eof_ = false;
    return 0;
  }

  Exiv2::byte* mmap(bool writeable) override {
    if (writeable) throw Exiv2::Error(Exiv2::kerFailedToMapFileForReadWrite, path_, std::strerror(EROFS));
    if (mapped_) return mapped_;
    if (size_ == 0) return reinterpret_cast<Exiv2::byte*>(&empty_);
    void* at = ::mmap(nullptr, static_cast<std::size_t>(size_), PROT_READ, MAP_SHARED, fd_, 0);
    if (at == MAP_FAILED) throw Exiv2::Error(Exiv2::kerCallFailed, path_, std::strerror(errno), "mmap");
    mapped_ = static_cast<Exiv2::byte*>(at);
    return mapped_;
  }
  int munmap() override {
    if (!mapped_) return 0;
    const int result = ::munmap(mapped_, static_cast<std::size_t>(size_));
    mapped_ = nullptr;
    return result;
  }

  long tell() const override { return static_cast<long>(position_); }
  size_t size() const override { return static_cast<size_t>(size_); }
  bool isopen() const override { return true; }
  int error() const override { return error_; }
  bool eof() const override { return eof_; }
  std::string path() const override { return path_; }

 private:
  int fd_;
  std::uint64_t size_;
  std::string path_;
  std::uint64_t position_ = 0;
  bool eof_ = false;
  int error_ = 0;
  Exiv2::byte* mapped_ = nullptr;
  char empty_ = 0;
};

constexpr const char* kUnknownFormat = "unknown image format";
constexpr const char* kNoExif = "no Exif data";
constexpr const char* kDamagedJpeg = "Failed to read image data";

// Segments other than the EXIF one are skipped by their length, through 8 KiB
// windows, so a colour profile of many megabytes before it is not read.
constexpr std::size_t kJpegWindow = 8192;

// The payload of the first APP1 segment that starts with "Exif\0\0" before the
// image data: a TIFF structure.
Result<std::optional<std::string>> jpeg_exif_payload(const fs::ReadableFile& file, const std::string& path) {
  pipeline::FileWindow window = pipeline::FileWindow::borrow(file, path, kJpegWindow);
  if (window.size() < 2 || window.at(0, 2) != "\xFF\xD8") return fail(kUnknownFormat);
  const auto span = pipeline::find_jpeg_exif(window, pipeline::kExifLibraryWalk);
  if (!span) return fail(kDamagedJpeg);
  std::optional<std::string> payload;
  if (*span) payload = std::string(window.at((*span)->at, static_cast<std::size_t>((*span)->size)));
  // A read that failed, or a file that shrank, leaves nothing to trust.
  if (window.failed()) return fail(kDamagedJpeg);
  return payload;
}

std::optional<ExifDirectory> directory_of(const Exiv2::Exifdatum& datum) {
  const std::string group = datum.groupName();
  if (group == "Image") return ExifDirectory::ifd0;
  if (group == "Photo") return ExifDirectory::exif;
  if (group == "GPSInfo") return ExifDirectory::gps;
  return std::nullopt;
}

Result<ExifFields> fields_of(const Exiv2::ExifData& exif) {
  if (exif.empty()) return fail(kNoExif);
  std::vector<ExifFields::Entry> entries;
  for (const auto& datum : exif) {
    auto directory = directory_of(datum);
    if (!directory) continue;
    ExifValue value;
    value.type = static_cast<std::uint16_t>(datum.typeId());
    value.count = static_cast<std::uint32_t>(datum.count());
    const long size = datum.size();
    if (size > 0) {
      value.bytes.assign(static_cast<std::size_t>(size), '\0');
      datum.copy(reinterpret_cast<Exiv2::byte*>(value.bytes.data()), Exiv2::littleEndian);
    }
    entries.push_back({*directory, datum.tag(), std::move(value)});
  }
  return ExifFields(std::move(entries));
}

std::unique_ptr<Exiv2::Image> container_image(Exiv2::BasicIo::AutoPtr io, ContainerFamily family) {
  switch (family) {
    case ContainerFamily::tiff: return std::make_unique<Exiv2::TiffImage>(io, false);
    case ContainerFamily::png: return std::make_unique<Exiv2::PngImage>(io, false);
    case ContainerFamily::webp: return std::make_unique<Exiv2::WebPImage>(io);
    case ContainerFamily::heif: return std::make_unique<Exiv2::BmffImage>(io, false);
    case ContainerFamily::jpeg: break;
  }
  return nullptr;
}

Result<ExifFields> fields_of_image(std::unique_ptr<Exiv2::Image> image) {
  if (!image || !image->good()) return fail(kUnknownFormat);
  image->readMetadata();
  return fields_of(image->exifData());
}

}  // namespace

void prepare_exif_library() { prepare_exiv2(); }

std::optional<ContainerFamily> container_family(int fd) {
  unsigned char head[256];
  ssize_t n = ::pread(fd, head, sizeof head, 0);
  if (n >= 4 && (std::memcmp(head, "II*\0", 4) == 0 || std::memcmp(head, "MM\0*", 4) == 0))
    return ContainerFamily::tiff;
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

const ExifValue* ExifFields::find(std::uint16_t tag, ExifDirectory directory) const {
  for (const auto& entry : entries_)
    if (entry.tag == tag && entry.directory == directory) return &entry.value;
  return nullptr;
}

Result<ExifFields> read_exif_block(const fs::ReadableFile& file, ContainerFamily family, const std::string& path) {
  prepare_exiv2();
  try {
    if (family == ContainerFamily::jpeg) {
      auto payload = QV_TRY(jpeg_exif_payload(file, path));
      if (!payload) return fail(kNoExif);
      Exiv2::ExifData exif;
      const auto order = Exiv2::ExifParser::decode(exif, reinterpret_cast<const Exiv2::byte*>(payload->data()),
                                                    static_cast<std::uint32_t>(payload->size()));
      if (order == Exiv2::invalidByteOrder) return fail(kNoExif);
      return fields_of(exif);
    }
    return fields_of_image(container_image(Exiv2::BasicIo::AutoPtr(new DescriptorIo(file, path)), family));
  } catch (const std::exception& error) {
    return fail(error.what());
  }
}

Result<ExifFields> read_any_exif_block(const fs::ReadableFile& file, const std::string& path) {
  prepare_exiv2();
  try {
    auto image = Exiv2::ImageFactory::open(Exiv2::BasicIo::AutoPtr(new DescriptorIo(file, path)));
    return fields_of_image(std::unique_ptr<Exiv2::Image>(image.release()));
  } catch (const std::exception& error) {
    return fail(error.what());
  }
}

}  // namespace quorvel::browser
