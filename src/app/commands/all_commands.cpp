/*
 * Runs every subsystem's registration on one registry; a new register function needs its call
 * added here to be part of the full set.
 */
#include "app/commands.h"

namespace quorvel::app {

void register_all_commands(Registry& registry) {
  register_shell_commands(registry);
  register_browser_commands(registry);
  register_file_ops_commands(registry);
  register_records_commands(registry);
  register_pipeline_commands(registry);
  register_analysis_commands(registry);
  register_focus_commands(registry);
  register_model_commands(registry);
  register_nikon_commands(registry);
  register_menu_commands(registry);
}

}  // namespace quorvel::app
