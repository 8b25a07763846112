/*
 * Tells which output formats cannot be made from a file, and why. An answer starts without
 * refusals; a file that cannot be examined, is not a regular file or fails its RAW check loses all
 * five formats, while a colour problem in any other file takes away JPEG only. An empty
 * unavailable map means nothing was refused.
 */
#include "pipeline/export/export_support.h"

#include <sys/stat.h>

#include <cerrno>

#include "core/file_kinds.h"
#include "core/os_error.h"
#include "core/paths.h"
#include "pipeline/export/encoders.h"
#include "pipeline/export/export_source.h"
#include "pipeline/sdk/nikon_information.h"
#include "pipeline/raw/raw.h"

namespace quorvel::pipeline {

namespace {

constexpr ExportFormat kFormats[] = {ExportFormat::jpeg, ExportFormat::png, ExportFormat::webp, ExportFormat::tiff8,
                                     ExportFormat::tiff16};

void refuse_all(ExportSupport& support, const std::string& reason) {
  for (auto f : kFormats) support.unavailable[std::string(export_format_name(f))] = reason;
}

}  // namespace

ExportSupport check_export_support(const std::string& image_path) {
  ExportSupport support{image_path, {}};
  struct stat st;
  // stat takes a C string and would stop at the NUL, judging a different path, so this test comes
  // first.
  if (paths::has_nul(image_path)) {
    refuse_all(support, "画像ファイルを読み込めません: " + os_error_text(EINVAL));
    return support;
  }
  if (::stat(image_path.c_str(), &st) != 0) {
    refuse_all(support, "画像ファイルを読み込めません: " + last_os_error_text());
    return support;
  }
  if (!S_ISREG(st.st_mode)) {
    refuse_all(support, "画像ファイルではありません。");
    return support;
  }
  if (paths::is_nikon_raw_path(image_path)) {
    if (auto info = query_nikon_info_for_export(image_path); !info) refuse_all(support, info.error());
    return support;
  }
  if (paths::is_raw_extension(paths::lower_extension(image_path))) {
    if (auto probe = libraw_develop_locked(image_path, true); !probe) refuse_all(support, probe.error());
    return support;
  }
  if (auto profile = source_icc_profile(image_path); !profile) support.unavailable["jpeg"] = profile.error();
  return support;
}

std::vector<ExportSupport> check_export_support(const std::vector<std::string>& image_paths) {
  std::vector<ExportSupport> out;
  out.reserve(image_paths.size());
  // Gives one entry per path in the given order, duplicates included; a refused file does not stop
  // the rest.
  for (const auto& path : image_paths) out.push_back(check_export_support(path));
  return out;
}

Json export_support_json(const std::vector<ExportSupport>& support) {
  Json out = Json::array();
  for (const auto& s : support) {
    // Starts as an object so that a file without refusals still gives {} here.
    Json unavailable = Json::object();
    for (const auto& [format, reason] : s.unavailable) unavailable[format] = reason;
    out.push_back(Json{{"imagePath", s.image_path}, {"unavailable", std::move(unavailable)}});
  }
  return out;
}

}  // namespace quorvel::pipeline
