#include "pipeline/previews/generic_preview.h"

#include "core/file_ops.h"
#include "core/paths.h"
#include "core/siphash.h"
#include "pipeline/cache/cache_files.h"
#include "pipeline/codecs/decode.h"
#include "pipeline/render/edits.h"
#include "container/format.h"
#include "pipeline/image/limits.h"
#include "container/exif_orientation.h"
#include "pipeline/render/orientation.h"
#include "pipeline/cache/path_lock.h"
#include "pipeline/codecs/png_codec.h"
#include "pipeline/codecs/png_fast.h"
#include "pipeline/image/raster_memo.h"
#include "pipeline/raw/raw.h"

namespace quorvel::pipeline {

namespace {

RasterMemo& development_memo() {
  static RasterMemo memo;
  return memo;
}

// Serialises every transformed-preview render, cache hits included.
Guarded<int>& transformed_preview_lock() {
  static Guarded<int> lock;
  return lock;
}

records::Sidecar edit_record(records::Develop develop, records::Transform transform) {
  records::Sidecar record;
  record.develop = std::move(develop);
  record.transform = std::move(transform);
  return records::normalize_sidecar(std::move(record));
}

// The 16-bit development, from memory when the PNG is unchanged since it was
// last decoded.
Result<std::shared_ptr<const Raster>> development_pixels(const std::string& png_path) {
  std::optional<std::uint64_t> modified;
  if (auto facts = read_file_facts(png_path)) modified = facts->modified;
  if (auto hit = development_memo().find(png_path, modified)) return hit;
  const std::string bytes = QV_TRY(read_image_file(png_path));
  auto decoded = std::make_shared<const Raster>(QV_TRY(decode_png(bytes)));
  development_memo().store(png_path, modified, decoded);
  return decoded;
}

Result<std::string> render_generic_preview(const std::string& png_path, const records::Sidecar& record) {
  SipHasher13 hasher;
  hasher.write_text(png_path);
  hasher.write_text(records::write_develop_json(record.develop));
  hasher.write_text(records::write_transform_json(record.transform));
  const std::string folder(paths::parent(png_path).value_or(""));
  const std::string target = cache_file_path(folder, "generic-preview-", hasher.finish(), "png");

  auto guard = QV_TRY(lock_path(target));
  if (fs::is_regular_file(target)) return target;
  std::string png;
  {
    const std::shared_ptr<const Raster> development = QV_TRY(development_pixels(png_path));
    const Raster rgb = QV_TRY(apply_edits_rgb8(*development, record));
    png = QV_TRY(encode_png_fast(rgb));
  }
  QV_CHECK(write_cache_file(target, png));
  return target;
}

// The EXIF orientation of the file's own container turns the pixels upright,
// as the web view shows them.
Result<Raster> decode_upright(const std::string& path) {
  const std::string bytes = QV_TRY(read_image_file(path));
  const ImageFormat format = QV_TRY(require_format(bytes));
  Raster raster = QV_TRY(decode_image(bytes, format));
  return apply_orientation(std::move(raster), QV_TRY(orientation_of_container(bytes, kShownOrientation)));
}

}  // namespace

Result<std::string> develop_generic_preview(const std::string& image_path, const records::Develop& develop,
                                            const std::optional<records::Transform>& transform,
                                            const shell::CacheConfig& config) {
  auto reply = [&]() -> Result<std::string> {
    const std::string png_path = QV_TRY(develop_generic_raw(image_path));
    return render_generic_preview(png_path, edit_record(develop, transform.value_or(records::Transform{})));
  }();
  shell::prune_cache_if_due(config);
  return reply;
}

Result<std::string> render_transformed_preview(const std::string& source_path, const records::Transform& transform) {
  const records::Sidecar record = edit_record(records::Develop{}, transform);
  const records::Transform& t = record.transform;
  if (t.rotation == 0.0f && t.orientation_rotation == 0 && !t.crop) return source_path;

  const FileFacts facts = QV_TRY(read_file_facts(source_path));
  SipHasher13 hasher;
  hasher.write_text(source_path);
  hasher.write_u64(facts.modified);
  hasher.write_text(records::write_transform_json(t));
  const std::string root = QV_TRY(ready_cache_root());
  const std::string target = cache_file_path(root, "transformed-", hasher.finish(), "png");

  auto lock = QV_TRY(transformed_preview_lock().lock());
  if (fs::is_regular_file(target)) return target;
  std::string png;
  {
    Raster source = QV_TRY(decode_upright(source_path));
    const Raster edited = QV_TRY(apply_edits(std::move(source), record));
    png = QV_TRY(encode_png_fast(edited));
  }
  QV_CHECK(write_cache_file(target, png));
  return target;
}

void forget_development_memo_for_tests() { development_memo().clear(); }

}  // namespace quorvel::pipeline
