#include "container/exif_orientation.h"

#include "core/file_ops.h"
#include "container/containers.h"
#include "container/file_window.h"

namespace quorvel::pipeline {

std::optional<std::uint32_t> orientation_field(const Exif& exif, const OrientationRule& rule) {
  const ExifField* field = exif.find(ExifIfd::primary, kOrientationTag);
  if (!field) return std::nullopt;
  if (rule.short_only && field->type != kShort) return std::nullopt;
  return field->first_unsigned();  // none for a type other than BYTE, SHORT and LONG
}

Result<std::uint32_t> orientation_of(const Result<Exif>& exif, const OrientationRule& rule) {
  if (!exif) {
    if (rule.unreadable) return fail(rule.unreadable + exif.error());
    return 1u;
  }
  const auto value = orientation_field(*exif, rule);
  if (!value) return 1u;
  if (*value >= 1 && *value <= 8) return *value;
  if (rule.refuse_out_of_range) return fail(kBadOrientation);
  return 1u;
}

Result<std::uint32_t> orientation_of_tiff(TiffBytes& tiff, const OrientationRule& rule) {
  // Only IFD0 says how the picture stands; a damaged GPS or Exif directory
  // does not change that.
  return orientation_of(parse_exif(tiff, ExifDirectories::primary), rule);
}

Result<std::uint32_t> orientation_of_container(std::string_view bytes, const OrientationRule& rule) {
  if (is_tiff_header(bytes)) {
    // A TIFF file is its own EXIF block; read it in place rather than copy it.
    return orientation_of(parse_exif(bytes, ExifDirectories::primary), rule);
  }
  const auto tiff = exif_from_container(bytes);
  if (!tiff) return 1u;
  return orientation_of(parse_exif(*tiff, ExifDirectories::primary), rule);
}

Result<std::uint32_t> orientation_of_file(const std::string& path, const OrientationRule& rule) {
  FileWindow file = QV_TRY(FileWindow::open(path, 8 << 10));
  if (is_tiff_header(file.from(0, 4))) {
    const Result<std::uint32_t> orientation = orientation_of_tiff(file, rule);
    if (!file.failed()) return orientation;
    return orientation_of(fail("the file could not be read to its end"), rule);
  }
  if (file.failed()) return fail(std::string("the file could not be read"));
  return orientation_of_container(QV_TRY(fs::read_file(path)), rule);
}

}  // namespace quorvel::pipeline
