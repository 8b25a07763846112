// The browser's EXIF reader in the metadata library's module
// (core/exiv2_library.h); the browser reaches it through exif_library.h.

#include "browser/exif_library.h"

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

#include "core/exiv2_library.h"

namespace quorvel::browser {

namespace {

// The library's reading side over a descriptor we opened and checked, so that
// the file it parses is the one we looked at. Positioned reads keep it free of
// a shared file offset; writing is not offered.
class DescriptorIo : public Exiv2::BasicIo {
 public:
  // The descriptor is borrowed: the destructor unmaps but does not close it, so the ReadableFile
  // must stay open for as long as this object, or an image that owns it, is in use.
  DescriptorIo(const fs::ReadableFile& file, std::string path)
      : fd_(file.fd()), size_(file.size()), path_(std::move(path)) {}
  ~DescriptorIo() override { munmap(); }

  // Rewinds and clears the end mark without touching the descriptor. Since close() only drops the
  // mapping, the library can close and reopen this object and then parse from the first byte
  // again.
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

  // Allocates no more than what is left of the file, so a huge count taken from a damaged header
  // cannot ask for a huge buffer. With size 100, position 90 and count 64 the buffer is 10 bytes,
  // all 10 are read, and eof is set because 10 < 64.
  Exiv2::DataBuf read(long count) override {
    if (count <= 0) return Exiv2::DataBuf();
    const std::uint64_t left = position_ < size_ ? size_ - position_ : 0;
    Exiv2::DataBuf buffer(static_cast<long>(std::min<std::uint64_t>(static_cast<std::uint64_t>(count), left)));
    const long n = read(buffer.pData_, buffer.size_);
    // The read may stop early on an error or a file that has shrunk; the buffer then reports just
    // the bytes that were filled.
    buffer.size_ = n;
    // Compared with the count asked for, not the shortened one: the inner read got all it was told
    // to fetch and so leaves eof unset.
    if (n < count) eof_ = true;
    return buffer;
  }

  long read(Exiv2::byte* out, long count) override {
    long done = 0;
    // pread may return fewer bytes than asked, so it is repeated from the first missing byte. An
    // interrupted call is retried; an error or end of file ends the loop with what has arrived.
    while (done < count) {
      const ssize_t n = ::pread(fd_, out + done, static_cast<std::size_t>(count - done),
                                static_cast<off_t>(position_ + static_cast<std::uint64_t>(done)));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) error_ = errno;
      if (n <= 0) break;
      done += n;
    }
    // Moves on by the bytes delivered, so after a short read tell() still matches the data the
    // caller got.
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
    // Signed arithmetic lets a negative result be seen before it is stored. With size 1000, an
    // offset of -10 from the end gives 990; -1 from the start gives -1, which returns 1 and leaves
    // position and eof as they were.
    const std::int64_t target = base + offset;
    if (target < 0) return 1;
    position_ = static_cast<std::uint64_t>(target);
    eof_ = false;
    return 0;
  }

  Exiv2::byte* mmap(bool writeable) override {
    if (writeable) throw Exiv2::Error(Exiv2::kerFailedToMapFileForReadWrite, path_, std::strerror(EROFS));
    // A second call hands out the existing mapping; a new one would overwrite the pointer that
    // munmap() needs to release the first.
    if (mapped_) return mapped_;
    // mmap rejects a length of zero, so an empty file gets the address of a member byte instead.
    // mapped_ stays null, and munmap() has nothing to release.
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

// Tags from groups outside these three, such as Thumbnail, get no directory and are skipped by
// fields_of.
std::optional<ExifDirectory> directory_of(const Exiv2::Exifdatum& datum) {
  const std::string group = datum.groupName();
  if (group == "Image") return ExifDirectory::ifd0;
  if (group == "Photo") return ExifDirectory::exif;
  if (group == "GPSInfo") return ExifDirectory::gps;
  return std::nullopt;
}

// Copies everything out of the library's data, so the result outlives the image. Data with tags in
// other groups alone gives fields without entries, not kNoExif.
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
      // Numbers are written little-endian whatever order the file uses, so readers need one
      // decoding: a 16-bit 400 becomes the bytes 90 01 in both cases.
      datum.copy(reinterpret_cast<Exiv2::byte*>(value.bytes.data()), Exiv2::littleEndian);
    }
    entries.push_back({*directory, datum.tag(), std::move(value)});
  }
  return ExifFields(std::move(entries));
}

// The image takes over `io`. The false arguments tell the library to open an existing file, not to
// create one. The jpeg family has no case here and yields null, which fields_of_image reports as
// kUnknownFormat.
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
  // Null also comes from the factory when it recognises no type. good() checks that the content
  // fits the chosen image class before any metadata is parsed.
  if (!image || !image->good()) return fail(kUnknownFormat);
  image->readMetadata();
  return fields_of(image->exifData());
}

}  // namespace

}  // namespace quorvel::browser

quorvel::Result<quorvel::browser::ExifFields> quorvel_exif_of_block(std::string_view block) {
  using namespace quorvel::browser;
  // Comes before the first use of the library, here and in the file entry below.
  quorvel::prepare_exiv2();
  try {
    Exiv2::ExifData exif;
    const auto order = Exiv2::ExifParser::decode(exif, reinterpret_cast<const Exiv2::byte*>(block.data()),
                                                  static_cast<std::uint32_t>(block.size()));
    // The decoder returns this order when the block has no readable TIFF header.
    if (order == Exiv2::invalidByteOrder) return quorvel::fail(kNoExif);
    return fields_of(exif);
  } catch (const std::exception& error) {
    // The library reports damaged data by throwing; the exception is turned into a failure here so
    // that it does not leave the entry point.
    return quorvel::fail(error.what());
  }
}

quorvel::Result<quorvel::browser::ExifFields> quorvel_exif_of_file(
    const quorvel::fs::ReadableFile& file, std::optional<quorvel::browser::ContainerFamily> family,
    const std::string& path) {
  using namespace quorvel::browser;
  quorvel::prepare_exiv2();
  try {
    Exiv2::BasicIo::AutoPtr io(new DescriptorIo(file, path));
    if (family) return fields_of_image(container_image(std::move(io), *family));
    auto image = Exiv2::ImageFactory::open(std::move(io));
    // The factory returns the library's older pointer type; release() passes ownership on, so the
    // image and its io are freed once the fields are copied.
    return fields_of_image(std::unique_ptr<Exiv2::Image>(image.release()));
  } catch (const std::exception& error) {
    return quorvel::fail(error.what());
  }
}
