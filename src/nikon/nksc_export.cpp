/*
 * Exports a batch of images to their NKSC files, one after the other under a process-wide lock.
 * Each item goes through record, marks, develop merge and store in that order, and any failed step
 * ends that item while the batch goes on. The SDK host is run just for records that need a pixel
 * size for a crop or an automatic white balance. The JSON functions at the end translate the
 * command's argument and the report.
 */
#include "nikon/nksc_export.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>

#include "core/file_kinds.h"
#include "core/guarded.h"
#include "core/paths.h"
#include "nikon/nine_edits.h"
#include "nikon/nksc_file.h"
#include "nikon/nksc_packet.h"
#include "nikon/render_cache.h"
#include "nikon/sdk_launch.h"
#include "container/exif_orientation.h"
#include "records/sidecar_store.h"

namespace quorvel::nikon {
namespace {

// The int means nothing; only the lock around it is used.
Guarded<int>& nksc_export_lock() {
  static Guarded<int> lock;
  return lock;
}

bool is_existing_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// The displayed size of the image, for placing the crop in pixels.
Result<Dimensions> crop_size(const std::string& image_path) {
  const std::string sdk_dir = QV_TRY(find_nikon_sdk_dir());
  Dimensions size = QV_TRY(run_nefhost(sdk_dir, {"info", image_path, "", sdk_profile_path(sdk_dir)}, dimensions_from_line));
  if (size.width == 0 || size.height == 0) return fail("Nikon SDKの画像寸法が不正です");
  const std::uint32_t orientation = QV_TRY(pipeline::orientation_of_file(image_path, pipeline::kCropSizeOrientation));
  // The host's size is taken before orientation, so a quarter turn swaps the sides: 6000 by 4000
  // becomes 4000 by 6000.
  if (pipeline::swaps_sides(orientation)) std::swap(size.width, size.height);
  return size;
}

Result<AutoWhiteBalance> automatic_white_balance(const std::string& image_path) {
  // Held until the function returns, so the SDK lock covers the whole host run.
  auto held = QV_TRY(nikon_sdk_lock().lock());
  const std::string sdk_dir = QV_TRY(find_nikon_sdk_dir());
  return run_nefhost(sdk_dir, {"nksc-auto-wb", image_path, "", sdk_profile_path(sdk_dir)}, auto_white_balance_from_line);
}

struct ItemOutcome {
  std::vector<std::string> warnings;
};

// sidecar_saved is an out parameter because a failed Result carries just a message: the caller
// still has to report that the record was saved when a later step fails.
Result<ItemOutcome> export_item(const NkscExportItem& item, bool& sidecar_saved) {
  records::Sidecar record;
  if (item.data) {
    QV_CHECK(records::save_sidecar_file(item.image_path, *item.data));
    sidecar_saved = true;
    record = *item.data;
  } else {
    auto stored = records::load_sidecar_file(item.image_path);
    if (!stored) return fail("アプリの設定を読み込めません: " + stored.error());
    // With no stored record the default one is exported.
    if (*stored) record = **stored;
  }
  record = records::normalize_sidecar(record);
  const NkscRatingLabel marks = nksc_rating_label(record.rating, record.label);

  if (!is_existing_file(item.image_path)) return fail("画像が存在しません");
  const auto folder = paths::parent(item.image_path);
  if (!folder) return fail("画像のフォルダが不明です");
  const auto name = paths::file_name(item.image_path);
  if (!name) return fail("画像のファイル名が不明です");
  // The extension is kept, so A.NEF gives A.NEF.nksc, and a raw file of another type with the same
  // stem gets its own file.
  const std::string nksc_path = paths::join(paths::join(*folder, kNkscFolderName), std::string(*name) + ".nksc");

  // This exact content is passed on to store_nksc, which compares it with the file again before
  // replacing it.
  const NkscContent previous = QV_TRY(read_nksc_text(nksc_path));
  const std::string marked = QV_TRY(nksc_text_with_marks(previous, marks));

  std::optional<Dimensions> size;
  // Uses the same limit of 10 degrees as the merge, which ignores the crop beyond it, so the host
  // is not started for a size nobody reads.
  if (record.transform.crop && std::fabs(record.transform.rotation) <= 10) size = QV_TRY(crop_size(item.image_path));
  std::optional<AutoWhiteBalance> white_balance;
  if (record.develop.nikon && record.develop.nikon->white_balance == 4096)
    white_balance = QV_TRY(automatic_white_balance(item.image_path));

  NineEditsMerge merged = QV_TRY(nksc_merge_nine_edits(marked, record, size, white_balance));
  QV_CHECK(store_nksc(item.image_path, nksc_path, previous, merged.nksc));
  return ItemOutcome{std::move(merged.warnings)};
}

}  // namespace

// Stops at the first bad item and returns no partial list, so an export never starts from a
// half-read argument.
Result<std::vector<NkscExportItem>> nksc_export_items_from_value(const Json& items) {
  if (!items.is_array()) return fail("expected an array");
  std::vector<NkscExportItem> out;
  for (const Json& item : items) {
    if (!item.is_object()) return fail("expected an NkscExportItem object");
    auto path = item.find("imagePath");
    if (path == item.end() || !path->is_string()) return fail("missing field `imagePath`");
    // A NUL would cut the path short in C calls such as stat, which would then act on a different
    // file.
    if (paths::has_nul(path->get_ref<const std::string&>()))
      return fail(std::string("`imagePath`: ") + paths::kNulInPath);
    NkscExportItem parsed{path->get<std::string>(), std::nullopt};
    // A missing field and an explicit null mean the same: use the stored record.
    if (auto data = item.find("data"); data != item.end() && !data->is_null()) {
      auto record = records::sidecar_from_value(*data);
      if (!record) return std::move(record).failure();
      parsed.data = std::move(*record);
    }
    out.push_back(std::move(parsed));
  }
  return out;
}

Json nksc_export_report_json(const NkscExportReport& report) {
  Json out = Json::object();
  out["succeeded"] = report.succeeded;
  out["skipped"] = report.skipped;
  Json failures = Json::array();
  for (const auto& f : report.failures)
    failures.push_back(Json{{"imagePath", f.image_path}, {"message", f.message}, {"sidecarSaved", f.sidecar_saved}});
  out["failures"] = std::move(failures);
  Json warnings = Json::array();
  for (const auto& w : report.warnings) warnings.push_back(Json{{"imagePath", w.image_path}, {"items", w.items}});
  out["warnings"] = std::move(warnings);
  return out;
}

Result<NkscExportReport> export_nksc_items(const std::vector<NkscExportItem>& items) {
  auto held = QV_TRY(nksc_export_lock().lock());
  NkscExportReport report;
  for (const NkscExportItem& item : items) {
    if (!paths::is_nikon_raw_path(item.image_path)) {
      report.skipped.push_back(item.image_path);
      continue;
    }
    // Reset for each item, so a failure reports its own save and not that of an earlier image.
    bool sidecar_saved = false;
    auto outcome = export_item(item, sidecar_saved);
    if (!outcome) {
      report.failures.push_back({item.image_path, outcome.error(), sidecar_saved});
      continue;
    }
    ++report.succeeded;
    if (!outcome->warnings.empty()) report.warnings.push_back({item.image_path, std::move(outcome->warnings)});
  }
  return report;
}

void poison_nksc_export_lock_for_tests() { nksc_export_lock().poison_for_tests(); }

}  // namespace quorvel::nikon
