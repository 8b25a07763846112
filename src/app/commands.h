#pragma once
// Each subsystem registers the commands whose handlers it has built.

#include "app/registry.h"

namespace quorvel::app {

void register_shell_commands(Registry& registry);
void register_browser_commands(Registry& registry);
void register_records_commands(Registry& registry);
void register_pipeline_commands(Registry& registry);
void register_file_ops_commands(Registry& registry);
void register_analysis_commands(Registry& registry);
void register_focus_commands(Registry& registry);
void register_model_commands(Registry& registry);
void register_nikon_commands(Registry& registry);
void register_menu_commands(Registry& registry);

// All of the above.
void register_all_commands(Registry& registry);

}  // namespace quorvel::app
