#include <sys/stat.h>

#include <cerrno>

#include "app/commands.h"
#include "core/os_error.h"
#include "core/paths.h"
#include "pipeline/display.h"
#include "pipeline/generic_preview.h"
#include "pipeline/histogram.h"
#include "pipeline/horizon.h"
#include "pipeline/thumbnails.h"
#include "records/sidecar.h"
#include "shell/cache_root.h"

namespace quorvel::app {

namespace {

// Image commands copy the cache limits before their work starts.
Result<shell::CacheConfig> copy_cache_config(CommandContext& c) {
  auto limits = QV_TRY(c.state<shell::CacheLimits>("CacheLimits"));
  auto lock = QV_TRY(limits->config.lock());
  return *lock;
}

// A path with a NUL byte cannot name a file on this system.
Result<std::string> image_path_arg(CommandContext& c) {
  auto path = QV_TRY(c.arg<std::string>("imagePath"));
  if (paths::has_nul(path)) return fail(os_error_text(EINVAL));
  return path;
}

// An optional record argument read with its reader; the reader's message
// names the argument.
template <class T>
Result<std::optional<T>> optional_record_arg(CommandContext& c, std::string_view key,
                                             Result<T> (*reader)(const Json&)) {
  auto value = QV_TRY(c.optional_arg<Json>(key));
  if (!value) return std::optional<T>{};
  auto read = reader(*value);
  if (!read) return c.argument_failure(key, read.error());
  return std::optional<T>(std::move(*read));
}

}  // namespace

void register_pipeline_commands(Registry& registry) {
  // True when the metadata of `path` can be read (links followed); false on any
  // error, a path the system cannot take (NUL inside) included.
  registry.add("check_file_exists", [](CommandContext& c) -> Result<Work> {
    auto path = QV_TRY(c.arg<std::string>("path"));
    return Work([path = std::move(path)]() -> Result<Json> {
      struct stat st;
      return Json(!paths::has_nul(path) && ::stat(path.c_str(), &st) == 0);
    });
  });

  registry.add("get_thumbnail", [](CommandContext& c) -> Result<Work> {
    auto path = QV_TRY(image_path_arg(c));
    auto regenerate = QV_TRY(c.arg<bool>("regenerate"));
    auto config = QV_TRY(copy_cache_config(c));
    return Work([path = std::move(path), regenerate, config]() -> Result<Json> {
      auto thumbnail = QV_TRY(pipeline::get_thumbnail(path, regenerate, config));
      return pipeline::thumbnail_json(thumbnail);
    });
  });

  registry.add("decode_raw_for_display", [](CommandContext& c) -> Result<Work> {
    auto path = QV_TRY(image_path_arg(c));
    auto transform = QV_TRY(optional_record_arg(c, "transform", &records::transform_from_value));
    auto config = QV_TRY(copy_cache_config(c));
    return Work([path = std::move(path), transform, config]() -> Result<Json> {
      auto display = QV_TRY(pipeline::decode_locked(path, config, nullptr, true));
      if (!transform) return Json(display);
      return Json(QV_TRY(pipeline::render_transformed_preview(display, *transform)));
    });
  });

  registry.add("develop_generic_preview", [](CommandContext& c) -> Result<Work> {
    auto path = QV_TRY(image_path_arg(c));
    auto develop_value = QV_TRY(c.arg<Json>("develop"));
    auto develop = records::develop_from_value(develop_value);
    if (!develop) return c.argument_failure("develop", develop.error());
    auto transform = QV_TRY(optional_record_arg(c, "transform", &records::transform_from_value));
    auto config = QV_TRY(copy_cache_config(c));
    return Work([path = std::move(path), develop = std::move(*develop), transform, config]() -> Result<Json> {
      return Json(QV_TRY(pipeline::develop_generic_preview(path, develop, transform, config)));
    });
  });

  registry.add("compute_histogram", [](CommandContext& c) -> Result<Work> {
    auto path = QV_TRY(image_path_arg(c));
    auto sidecar = QV_TRY(optional_record_arg(c, "sidecar", &records::sidecar_from_value));
    return Work([path = std::move(path), sidecar = std::move(sidecar)]() -> Result<Json> {
      return pipeline::histogram_json(QV_TRY(pipeline::compute_histogram(path, sidecar)));
    });
  });

  registry.add("detect_horizon", [](CommandContext& c) -> Result<Work> {
    auto path = QV_TRY(image_path_arg(c));
    auto config = QV_TRY(copy_cache_config(c));
    return Work([path = std::move(path), config]() -> Result<Json> {
      return pipeline::horizon_json(QV_TRY(pipeline::detect_horizon(path, config)));
    });
  });
}

}  // namespace quorvel::app
