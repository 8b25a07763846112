/*
 * Registers the Nikon commands: file information, a developed preview and the NKSC export. The
 * handlers turn JSON arguments into typed records on entry, and the closures they return call the
 * nikon functions and convert the answers back to JSON. Only the export takes a write permit; the
 * information and preview closures run without one.
 */
#include "app/commands.h"
#include "nikon/develop_preview.h"
#include "nikon/nikon_info.h"
#include "nikon/nksc_export.h"
#include "nikon/render_cache.h"
#include "records/sidecar.h"
#include "shell/update_coordination.h"

namespace quorvel::app {

namespace {

Result<Work> get_nikon_info(CommandContext& c) {
  auto image_path = QV_TRY(c.arg<std::string>("imagePath"));
  return Work([image_path]() -> Result<Json> {
    const nikon::NikonInfo info = QV_TRY(nikon::query_nikon_info(image_path));
    return nikon::nikon_info_json(info);
  });
}

Result<Work> develop_nikon_preview(CommandContext& c) {
  auto image_path = QV_TRY(c.arg<std::string>("imagePath"));
  auto settings_value = QV_TRY(c.arg<Json>("settings"));
  // Converted here and not in the closure, because argument_failure needs the context, which is
  // gone by the time pooled work runs.
  auto settings = records::nikon_develop_from_value(settings_value);
  if (!settings) return c.argument_failure("settings", settings.error());
  auto transform_value = QV_TRY(c.optional_arg<Json>("transform"));
  // Stays empty when the argument is absent, and the preview function receives that empty
  // optional.
  std::optional<records::Transform> transform;
  if (transform_value) {
    auto read = records::transform_from_value(*transform_value);
    if (!read) return c.argument_failure("transform", read.error());
    transform = std::move(*read);
  }
  auto full_resolution = QV_TRY(c.arg<bool>("fullResolution"));
  return Work([image_path, settings = *settings, transform, full_resolution]() -> Result<Json> {
    return Json(QV_TRY(nikon::develop_nikon_preview(image_path, settings, transform, full_resolution)));
  });
}

Result<Work> export_nksc(CommandContext& c) {
  auto value = QV_TRY(c.arg<Json>("items"));
  auto items = nikon::nksc_export_items_from_value(value);
  if (!items) return c.argument_failure("items", items.error());
  // The items were converted as a whole above, so one that cannot be read stops the command before
  // a permit is requested.
  return Work([items = std::move(*items)]() -> Result<Json> {
    auto permit = QV_TRY(shell::acquire_write_permit(/*allow_while_preparing=*/false));
    const nikon::NkscExportReport report = QV_TRY(nikon::export_nksc_items(items));
    return nikon::nksc_export_report_json(report);
  });
}

}  // namespace

void register_nikon_commands(Registry& registry) {
  // Registration also installs the renderer and the information query, so calling this function
  // has effects beyond filling the registry.
  nikon::install_nikon_renderer();
  nikon::install_nikon_info_query();
  registry.add("get_nikon_info", get_nikon_info);
  registry.add("develop_nikon_preview", develop_nikon_preview);
  registry.add("export_nksc", export_nksc);
}

}  // namespace quorvel::app
