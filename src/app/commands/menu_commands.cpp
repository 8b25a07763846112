// The native menu's one command: relabelling it in the front end's language.

#include "app/commands.h"
#include "platform/window_host.h"

namespace quorvel::app {

void register_menu_commands(Registry& registry) {
  registry.add("update_menu_language", [](CommandContext& c) -> Result<Work> {
    auto language = QV_TRY(c.arg<std::string>("language"));
    auto handles = QV_TRY(c.state<platform::MenuHandles>("MenuHandles"));
    return Work([handles, language = platform::menu_language_from(language)]() -> Result<Json> {
      auto menu = QV_TRY(handles->menu.lock());
      if (*menu) (*menu)->relabel(language);
      return Json(nullptr);
    });
  });
}

}  // namespace quorvel::app
