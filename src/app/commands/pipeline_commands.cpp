/*
 * Registers the image commands: export, overwrite, thumbnails, previews, histogram, horizon and
 * file checks. A handler reads and converts its JSON arguments, copies the cache limits where the
 * pipeline call takes them, and moves the values into a Work closure that calls the pipeline and
 * turns the answer into JSON. Failures of the record readers are wrapped so that they name the
 * argument. Only export_image and overwrite_image take a write permit here, and they keep it until
 * their closure returns.
 */
#include <sys/stat.h>

#include <cerrno>

#include "app/commands.h"
#include "core/os_error.h"
#include "core/paths.h"
#include "pipeline/previews/display.h"
#include "pipeline/export/export_pipeline.h"
#include "pipeline/export/export_support.h"
#include "pipeline/previews/generic_preview.h"
#include "pipeline/previews/histogram.h"
#include "pipeline/previews/horizon.h"
#include "pipeline/export/overwrite.h"
#include "pipeline/previews/screen_preview.h"
#include "pipeline/previews/thumbnails.h"
#include "records/sidecar.h"
#include "shell/cache_root.h"
#include "shell/update_coordination.h"

namespace quorvel::app {

namespace {

// Image commands copy the cache limits before their work starts.
Result<shell::CacheConfig> copy_cache_config(CommandContext& c) {
  // The lock is released on return and the caller gets a copy, so a long decode does not block
  // set_cache_config, and a change made meanwhile does not reach work already prepared.
  auto limits = QV_TRY(c.state<shell::CacheLimits>("CacheLimits"));
  auto lock = QV_TRY(limits->config.lock());
  return *lock;
}

// A path with a NUL byte cannot name a file on this system.
Result<std::string> image_path_arg(CommandContext& c) {
  auto path = QV_TRY(c.arg<std::string>("imagePath"));
  // Refused up front because c_str() ends at the first NUL: "a.jpg\0x" would otherwise open
  // "a.jpg", a different file from the one named.
  if (paths::has_nul(path)) return fail(os_error_text(EINVAL));
  return path;
}

// An optional record argument read with its reader; the reader's message
// names the argument.
template <class T>
Result<std::optional<T>> optional_record_arg(CommandContext& c, std::string_view key,
                                             Result<T> (*reader)(const Json&)) {
  // Three outcomes: an absent argument is a success holding an empty optional, a readable one
  // holds the record, and an unreadable one is a failure naming the key.
  auto value = QV_TRY(c.optional_arg<Json>(key));
  if (!value) return std::optional<T>{};
  auto read = reader(*value);
  if (!read) return c.argument_failure(key, read.error());
  return std::optional<T>(std::move(*read));
}

// The members of an object, or the elements of an array in member order; the
// first `required` members must be present.
Result<std::vector<const Json*>> record_members(const Json& value, std::initializer_list<const char*> names,
                                                std::size_t required) {
  // Slot i belongs to names[i], whichever form the value has. A slot left null marks an optional
  // member that was absent; callers must test for it before dereferencing. The pointers lead into
  // `value`, which must outlive them.
  std::vector<const Json*> out(names.size(), nullptr);
  if (value.is_array()) {
    // With three names and two required, arrays of two or three elements pass, while one or four
    // are refused. This check also keeps the loop below inside `out`.
    if (value.size() < required || value.size() > names.size())
      return fail("invalid length " + std::to_string(value.size()) + ", expected " + std::to_string(names.size()) +
                  " elements");
    for (std::size_t i = 0; i < value.size(); ++i) out[i] = &value[i];
    return out;
  }
  if (!value.is_object()) return fail("expected an object or an array, found " + detail::json_type_name(value));
  std::size_t i = 0;
  for (const char* name : names) {
    // Members with other names are ignored. A member that is present but null still fills its
    // slot, so a caller that accepts null has to test for it separately.
    if (auto found = value.find(name); found != value.end()) out[i] = &*found;
    else if (i < required) return fail(std::string("missing field `") + name + "`");
    // Counts names whether found or not, which keeps slots and names aligned after an absent
    // optional member.
    ++i;
  }
  return out;
}

Result<pipeline::Resize> resize_from_value(const Json& value) {
  // All three members are required, so no slot is null and the checks below may dereference them
  // directly.
  auto m = QV_TRY(record_members(value, {"mode", "value", "noUpscale"}, 3));
  if (!m[0]->is_string()) return fail("mode: expected a string, found " + detail::json_type_name(*m[0]));
  if (!m[1]->is_number()) return fail("value: expected a number, found " + detail::json_type_name(*m[1]));
  if (!m[2]->is_boolean()) return fail("noUpscale: expected a boolean, found " + detail::json_type_name(*m[2]));
  // Integers pass the number check as well and are narrowed to float here. The mode's text is
  // carried on without being compared with any list in this function.
  return pipeline::Resize{m[0]->get<std::string>(), static_cast<float>(m[1]->get<double>()), m[2]->get<bool>()};
}

Result<pipeline::MetadataOptions> metadata_from_value(const Json& value) {
  // Only the first two are required, so m[2] may be a null pointer.
  auto m = QV_TRY(record_members(value, {"stripExif", "stripXmpIptc", "colorProfile"}, 2));
  if (!m[0]->is_boolean()) return fail("stripExif: expected a boolean, found " + detail::json_type_name(*m[0]));
  if (!m[1]->is_boolean()) return fail("stripXmpIptc: expected a boolean, found " + detail::json_type_name(*m[1]));
  pipeline::MetadataOptions options{m[0]->get<bool>(), m[1]->get<bool>(), std::nullopt};
  // An absent profile and an explicit null both leave the option empty; a value of another type
  // than string is refused.
  if (m[2] && !m[2]->is_null()) {
    if (!m[2]->is_string()) return fail("colorProfile: expected a string, found " + detail::json_type_name(*m[2]));
    options.color_profile = m[2]->get<std::string>();
  }
  return options;
}

Result<records::Sidecar> sidecar_arg(CommandContext& c) {
  auto value = QV_TRY(c.arg<Json>("sidecar"));
  auto record = records::sidecar_from_value(value);
  if (!record) return c.argument_failure("sidecar", record.error());
  return std::move(*record);
}

Result<Work> export_image(CommandContext& c) {
  // Filled completely before the closure is made, so an argument error is reported without
  // requesting a permit or starting the export.
  pipeline::ExportRequest request;
  request.image_path = QV_TRY(image_path_arg(c));
  request.sidecar = QV_TRY(sidecar_arg(c));
  request.output_dir = QV_TRY(c.arg<std::string>("outputDir"));
  const auto format_name = QV_TRY(c.arg<std::string>("format"));
  const auto format = pipeline::export_format_from_name(format_name);
  if (!format)
    return c.argument_failure("format", "unknown variant `" + format_name +
                                            "`, expected one of `jpeg`, `png`, `webp`, `tiff8`, `tiff16`");
  request.format = *format;
  const auto quality = QV_TRY(c.arg<std::uint64_t>("quality"));
  // Read as 64 bits and checked before the cast, which would otherwise wrap: 255 passes, while 256
  // would become 0 and 300 would become 44.
  if (quality > 255) return c.argument_failure("quality", "invalid value " + std::to_string(quality) + ", expected u8");
  request.quality = static_cast<std::uint8_t>(quality);
  request.resize = QV_TRY(optional_record_arg(c, "resize", &resize_from_value));
  request.append_if_exists = QV_TRY(c.arg<bool>("appendIfExists"));
  // Without a metadata argument the request keeps the value it was constructed with.
  if (auto metadata = QV_TRY(optional_record_arg(c, "metadata", &metadata_from_value))) request.metadata = *metadata;
  return Work([request = std::move(request)]() -> Result<Json> {
    auto permit = QV_TRY(shell::acquire_write_permit(/*allow_while_preparing=*/false));
    return Json(QV_TRY(pipeline::export_image_file(request)));
  });
}

Result<Work> overwrite_image(CommandContext& c) {
  auto path = QV_TRY(image_path_arg(c));
  auto sidecar = QV_TRY(sidecar_arg(c));
  return Work([path = std::move(path), sidecar = std::move(sidecar)]() -> Result<Json> {
    auto permit = QV_TRY(shell::acquire_write_permit(/*allow_while_preparing=*/false));
    // Takes no destination: the path of the image itself is the only one passed. The permit above
    // must therefore be held until the call returns.
    QV_CHECK(pipeline::overwrite_image_file(path, sidecar));
    return Json();
  });
}

Result<Work> check_export_support(CommandContext& c) {
  auto paths = QV_TRY(c.arg<std::vector<std::string>>("imagePaths"));
  return Work([paths = std::move(paths)]() -> Result<Json> {
    return pipeline::export_support_json(pipeline::check_export_support(paths));
  });
}

}  // namespace

void register_pipeline_commands(Registry& registry) {
  registry.add("export_image", export_image);
  registry.add("overwrite_image", overwrite_image);
  registry.add("check_export_support", check_export_support);

  // True when the metadata of `path` can be read (links followed); false on any
  // error, a path the system cannot take (NUL inside) included.
  registry.add("check_file_exists", [](CommandContext& c) -> Result<Work> {
    auto path = QV_TRY(c.arg<std::string>("path"));
    return Work([path = std::move(path)]() -> Result<Json> {
      struct stat st;
      // The NUL test comes first and short-circuits, since stat would look only at the part before
      // the NUL. The contents of `st` are not used; success of the call is the whole answer.
      return Json(!paths::has_nul(path) && ::stat(path.c_str(), &st) == 0);
    });
  });

  // With a `size`, the viewer's screen-sized stand-in of that long side in
  // place of the grid's thumbnail.
  registry.add("get_thumbnail", [](CommandContext& c) -> Result<Work> {
    auto path = QV_TRY(image_path_arg(c));
    auto regenerate = QV_TRY(c.arg<bool>("regenerate"));
    auto size = QV_TRY(c.optional_arg<std::uint64_t>("size"));
    // Both limits are inclusive. The comparison is made on the 64-bit value, before the closure
    // narrows it to 32 bits, so an oversized number cannot wrap into the accepted range.
    if (size && (*size < pipeline::kScreenPreviewMinSide || *size > pipeline::kScreenPreviewMaxSide))
      return c.argument_failure("size", "expected a long side between " +
                                            std::to_string(pipeline::kScreenPreviewMinSide) + " and " +
                                            std::to_string(pipeline::kScreenPreviewMaxSide));
    auto config = QV_TRY(copy_cache_config(c));
    return Work([path = std::move(path), regenerate, size, config]() -> Result<Json> {
      // The presence of a size alone selects the function; both kinds of picture then leave
      // through the same JSON conversion.
      auto thumbnail = size ? QV_TRY(pipeline::get_screen_preview(path, static_cast<std::uint32_t>(*size), regenerate, config))
                            : QV_TRY(pipeline::get_thumbnail(path, regenerate, config));
      return pipeline::thumbnail_json(thumbnail);
    });
  });

  registry.add("decode_raw_for_display", [](CommandContext& c) -> Result<Work> {
    auto path = QV_TRY(image_path_arg(c));
    auto transform = QV_TRY(optional_record_arg(c, "transform", &records::transform_from_value));
    auto config = QV_TRY(copy_cache_config(c));
    return Work([path = std::move(path), transform, config]() -> Result<Json> {
      auto display = QV_TRY(pipeline::decode_locked(path, config, nullptr, true));
      // The decoded display is the answer by itself when no transform was sent; otherwise it
      // becomes the input of the transformed rendering, so decoding comes first in both cases.
      if (!transform) return Json(display);
      return Json(QV_TRY(pipeline::render_transformed_preview(display, *transform)));
    });
  });

  registry.add("develop_generic_preview", [](CommandContext& c) -> Result<Work> {
    auto path = QV_TRY(image_path_arg(c));
    auto develop_value = QV_TRY(c.arg<Json>("develop"));
    // The reader's own message is passed on with the argument's name, as optional_record_arg does
    // for the transform below; this argument is required and so is read directly.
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
    // An absent sidecar is passed on as an empty optional. No cache limits are copied, as this
    // calculation takes none.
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
