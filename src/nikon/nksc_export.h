#pragma once
// The NKSC export: per NEF/NRW image, the record saved (or loaded), rating and
// label written into the NKSC packet, the develop and transform edits merged
// into NineEdits, and the file stored safely. Batches run one at a time.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "records/sidecar.h"

namespace quorvel::nikon {

struct NkscExportItem {
  std::string image_path;
  std::optional<records::Sidecar> data;  // none: the stored record
};

struct NkscExportFailure {
  std::string image_path;
  std::string message;
  bool sidecar_saved = false;
};

struct NkscExportWarning {
  std::string image_path;
  std::vector<std::string> items;
};

struct NkscExportReport {
  std::uint64_t succeeded = 0;
  std::vector<std::string> skipped;
  std::vector<NkscExportFailure> failures;
  std::vector<NkscExportWarning> warnings;
};

// The items of the command's argument; a message names the first bad one.
Result<std::vector<NkscExportItem>> nksc_export_items_from_value(const Json& items);
Json nksc_export_report_json(const NkscExportReport& report);

Result<NkscExportReport> export_nksc_items(const std::vector<NkscExportItem>& items);

void poison_nksc_export_lock_for_tests();

}  // namespace quorvel::nikon
