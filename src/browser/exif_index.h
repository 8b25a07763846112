#pragma once
// The five-detail summary per image behind the filter bar's EXIF text filter
// and its suggestions, read for a whole listing in one call.

#include <string>
#include <vector>

#include "browser/exif_details.h"
#include "core/json.h"

namespace quorvel::browser {

struct ExifSummary {
  std::string camera;
  std::string lens;
  std::string focal_length;
  std::string iso;
  std::string taken_at;
};

// The field's display text for the index: Make, Model and LensModel drop
// their blank ASCII elements first; "" when the field is absent.
std::string exif_text_field(const ExifFields& fields, std::uint16_t tag, ExifDirectory directory);

ExifSummary summarize_exif(const ExifFields& fields);

// Path text -> summary as a JSON object; files that cannot be read or have no
// EXIF block are left out, a path given twice keeps its later summary.
Json read_exif_summary(const std::vector<std::string>& paths);

}  // namespace quorvel::browser
