#pragma once
// Which export formats each image allows, found with the probes the export
// itself would run first and without decoding pixels.

#include <map>
#include <string>
#include <vector>

#include "core/json.h"

namespace quorvel::pipeline {

struct ExportSupport {
  std::string image_path;
  std::map<std::string, std::string> unavailable;  // format name -> reason
};

ExportSupport check_export_support(const std::string& image_path);
std::vector<ExportSupport> check_export_support(const std::vector<std::string>& image_paths);

// [{"imagePath", "unavailable": {format: reason}}]
Json export_support_json(const std::vector<ExportSupport>& support);

}  // namespace quorvel::pipeline
