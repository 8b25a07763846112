#include <sys/stat.h>

#include "app/commands.h"
#include "core/paths.h"

namespace quorvel::app {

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
}

}  // namespace quorvel::app
