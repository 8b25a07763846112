#include "container/format.h"

#include <array>

namespace quorvel::pipeline {

namespace {

bool starts_with(std::string_view bytes, std::string_view prefix) { return bytes.substr(0, prefix.size()) == prefix; }

// ISO base media files: the major brand and the compatible brands of "ftyp".
std::optional<ImageFormat> guess_isobmff(std::string_view bytes) {
  if (bytes.size() < 12 || bytes.substr(4, 4) != "ftyp") return std::nullopt;
  const auto box = static_cast<std::size_t>((std::uint8_t(bytes[0]) << 24) | (std::uint8_t(bytes[1]) << 16) |
                                            (std::uint8_t(bytes[2]) << 8) | std::uint8_t(bytes[3]));
  const std::size_t end = std::min(bytes.size(), box < 16 ? std::size_t(16) : box);
  static constexpr std::array<std::string_view, 2> kAvif = {"avif", "avis"};
  static constexpr std::array<std::string_view, 8> kHeif = {"heic", "heix", "hevc", "hevx",
                                                            "heim", "heis", "mif1", "msf1"};
  auto brand_is = [](std::string_view brand, const auto& set) {
    for (auto b : set)
      if (brand == b) return true;
    return false;
  };
  // The major brand decides; a generic major brand (mif1) defers to the
  // compatible brands, where an AV1 brand means AVIF.
  const std::string_view major = bytes.substr(8, 4);
  if (brand_is(major, kAvif)) return ImageFormat::avif;
  bool heif = brand_is(major, kHeif);
  for (std::size_t at = 16; at + 4 <= end; at += 4) {
    const std::string_view brand = bytes.substr(at, 4);
    if (brand_is(brand, kAvif) && (major == "mif1" || major == "msf1")) return ImageFormat::avif;
    if (brand_is(brand, kHeif)) heif = true;
  }
  if (heif) return ImageFormat::heif;
  return std::nullopt;
}

}  // namespace

std::optional<ImageFormat> guess_format(std::string_view bytes) {
  if (starts_with(bytes, "\xFF\xD8\xFF")) return ImageFormat::jpeg;
  if (starts_with(bytes, "\x89PNG\r\n\x1A\n")) return ImageFormat::png;
  if (bytes.size() >= 12 && starts_with(bytes, "RIFF") && bytes.substr(8, 4) == "WEBP") return ImageFormat::webp;
  if (starts_with(bytes, std::string_view("II*\0", 4)) || starts_with(bytes, std::string_view("MM\0*", 4)) ||
      starts_with(bytes, std::string_view("II+\0", 4)) || starts_with(bytes, std::string_view("MM\0+", 4)))
    return ImageFormat::tiff;
  return guess_isobmff(bytes);
}

Result<ImageFormat> require_format(std::string_view bytes) {
  auto format = guess_format(bytes);
  if (!format) return fail(kUndeterminedFormat);
  return *format;
}

}  // namespace quorvel::pipeline
