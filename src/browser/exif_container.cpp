#include "browser/exif_container.h"

#include <unistd.h>

#include <cstring>

#include "browser/exif_library.h"
#include "container/file_window.h"
#include "container/heif_file.h"
#include "container/jpeg_walk.h"
#include "shell/modules.h"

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

// Larger HEIF files are not read whole for their EXIF.
constexpr std::uint64_t kMaxHeifBytes = std::uint64_t(256) << 20;

// The EXIF item of a HEIF or AVIF file as libheif finds it, for the files
// whose boxes the library's own reader refuses (it stops at a box it does not
// expect, where libheif reads past it).
Result<std::string> heif_exif_payload(const fs::ReadableFile& file, const std::string& path) {
  pipeline::FileWindow window = pipeline::FileWindow::borrow(file, path);
  if (window.size() > kMaxHeifBytes) return fail(kNoExif);
  const std::string_view bytes = window.at(0, static_cast<std::size_t>(window.size()));
  if (window.failed() || bytes.size() != window.size()) return fail(kNoExif);
  auto payload = pipeline::heif_exif(bytes);
  if (!payload) return fail(kNoExif);
  return std::move(*payload);
}

// The reader in the metadata library's module, opened on first need.
const Result<ExifModule>& exif_module() {
  static const Result<ExifModule> module = shell::open_module<ExifModule>(kExiv2Module);
  return module;
}

}  // namespace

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
  const auto& module = exif_module();
  if (!module) return fail(module.error());
  if (family == ContainerFamily::heif) {
    auto fields = module->quorvel_exif_of_file(file, family, path);
    if (fields) return fields;
    auto payload = heif_exif_payload(file, path);
    if (!payload) return fields;
    return module->quorvel_exif_of_block(*payload);
  }
  if (family != ContainerFamily::jpeg) return module->quorvel_exif_of_file(file, family, path);
  auto payload = QV_TRY(jpeg_exif_payload(file, path));
  if (!payload) return fail(kNoExif);
  return module->quorvel_exif_of_block(*payload);
}

Result<ExifFields> read_any_exif_block(const fs::ReadableFile& file, const std::string& path) {
  const auto& module = exif_module();
  if (!module) return fail(module.error());
  return module->quorvel_exif_of_file(file, std::nullopt, path);
}

}  // namespace quorvel::browser
