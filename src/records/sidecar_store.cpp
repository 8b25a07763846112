#include "records/sidecar_store.h"

#include <sys/stat.h>

#include <tbb/parallel_for.h>

#include "core/file_kinds.h"
#include "core/file_ops.h"
#include "core/paths.h"
#include "records/rating_packet.h"
#include "shell/data_dir.h"

namespace quorvel::records {

namespace {

std::optional<std::string> sidecar_file_name(std::string_view image_path) {
  auto name = paths::file_name(image_path);
  if (!name) return std::nullopt;
  return std::string(*name) + ".json";
}

// Whether the marks that go into a JPEG differ between the stored record and
// the one being saved (both normalised).
bool has_jpeg_marks(const Sidecar& record) { return record.rating != 0 || record.label.has_value(); }

bool jpeg_marks_changed(const std::optional<Sidecar>& stored, const Sidecar& saved) {
  if (!stored) return has_jpeg_marks(saved);
  return stored->rating != saved.rating || stored->label != saved.label;
}

bool is_jpeg(const std::string& image_path) { return paths::is_jpeg_path(image_path); }

}  // namespace

std::string photo_folder_of(std::string_view image_path) {
  auto parent = paths::parent(image_path);
  if (!parent || parent->empty()) return ".";
  return std::string(*parent);
}

std::optional<std::string> sidecar_path(std::string_view image_path) {
  auto name = sidecar_file_name(image_path);
  if (!name) return std::nullopt;
  return paths::join(paths::join(photo_folder_of(image_path), shell::kDataFolderName), *name);
}

Result<std::optional<Sidecar>> load_sidecar_file(const std::string& image_path) {
  auto name = sidecar_file_name(image_path);
  if (!name) return std::optional<Sidecar>();
  const std::string path = shell::folder_data_path(photo_folder_of(image_path), *name);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::optional<Sidecar>();
  const std::string text = QV_TRY(fs::read_file(path));
  Sidecar record = QV_TRY(sidecar_from_text(text));
  return std::optional<Sidecar>(normalize_sidecar(std::move(record)));
}

Status save_sidecar_file(const std::string& image_path, const Sidecar& record) {
  struct stat st;
  auto name = sidecar_file_name(image_path);
  if (!name || ::stat(image_path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
    return fail(std::string(kImageNotFound) + image_path);
  const std::string data_dir = QV_TRY(shell::folder_data_dir(photo_folder_of(image_path)));
  const std::string target = paths::join(data_dir, *name);
  const std::string text = write_sidecar_pretty_json(normalize_sidecar(record));
  QV_CHECK(fs::create_dirs(data_dir));
  // A temporary of this write's own: another process saving the same record
  // at the same time must neither truncate nor move it.
  return fs::atomic_write(target, text);
}

Status remove_sidecar_files(const std::string& image_path) {
  auto name = sidecar_file_name(image_path);
  if (!name) return {};
  return shell::remove_folder_data_file(photo_folder_of(image_path), *name);
}

std::map<std::string, std::optional<Sidecar>> load_sidecar_files(const std::vector<std::string>& image_paths) {
  std::vector<std::optional<Sidecar>> loaded(image_paths.size());
  tbb::parallel_for(std::size_t(0), image_paths.size(), [&](std::size_t i) {
    auto record = load_sidecar_file(image_paths[i]);
    if (record) loaded[i] = std::move(*record);
  });
  std::map<std::string, std::optional<Sidecar>> out;
  for (std::size_t i = 0; i < image_paths.size(); ++i) out.insert_or_assign(image_paths[i], std::move(loaded[i]));
  return out;
}

Status save_sidecar_record(const std::string& image_path, const Sidecar& received) {
  const std::optional<Sidecar> stored = QV_TRY(load_sidecar_file(image_path));
  // The marks compared and written are the ones the file will hold: a rating
  // of 7 is stored as 5, an unknown label as none.
  const Sidecar saved = normalize_sidecar(received);
  const bool changed = jpeg_marks_changed(stored, saved);
  QV_CHECK(save_sidecar_file(image_path, saved));
  if (changed && is_jpeg(image_path)) return write_jpeg_rating(image_path, saved.rating, saved.label);
  return {};
}

Status delete_sidecar_record(const std::string& image_path) {
  // A damaged record is removed all the same; its marks are unknown.
  auto stored = load_sidecar_file(image_path);
  const bool marked = stored && *stored && has_jpeg_marks(**stored);
  Status cleared;
  if (marked && is_jpeg(image_path)) cleared = write_jpeg_rating(image_path, 0, std::nullopt);
  QV_CHECK(remove_sidecar_files(image_path));
  return cleared;
}

}  // namespace quorvel::records
