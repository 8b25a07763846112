#pragma once
// The shooting details of one image for the EXIF panel, and what the EXIF index
// shares with them: reading a file's EXIF block (TIFF, JPEG, HEIF, PNG, WebP)
// and turning a field's value into its display text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/exif_container.h"
#include "core/json.h"
#include "core/result.h"

namespace quorvel::browser {

// Opens the file (failure: the system error text) and parses its EXIF block
// (failure: an unknown container, no EXIF block or a damaged one).
Result<ExifFields> read_exif_fields(const std::string& path);

enum class ValueRule {
  plain,
  decimal,
  exposure_time,
  date_time,
  focal_35mm,
  metering_mode,
  exposure_program,
  white_balance,
  flash,
  lens_specification,
};

// The rule's text of the value; a value whose type or count the rule does not
// fit gets the plain text (elements joined by ", ").
std::string value_text(const ExifValue& value, ValueRule rule);
// The plain text of ASCII elements only, for readers that filter elements first.
std::string ascii_elements_text(const std::vector<std::string>& elements);
// The text split at NUL bytes, a trailing empty piece dropped.
std::vector<std::string> ascii_elements(std::string_view bytes);

struct ExifDetail {
  std::uint16_t tag;
  ExifDirectory directory;
  const char* label;
  ValueRule rule;
  const char* prefix;
  const char* suffix;
};

// The details of the panel, in reply order.
const std::vector<ExifDetail>& exif_details();
// The unit-carrying display text of a field: prefix, rule text, suffix.
std::string detail_text(const ExifValue& value, const ExifDetail& detail);
// The entry of the table for a tag, when it has one.
const ExifDetail* find_detail(std::uint16_t tag, ExifDirectory directory);

struct ExifRow {
  std::string label;
  std::string value;
};

Result<std::vector<ExifRow>> read_exif_rows(const std::string& path);
Json exif_rows_json(const std::vector<ExifRow>& rows);

}  // namespace quorvel::browser
