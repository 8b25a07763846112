#include "app/commands.h"

namespace quorvel::app {

void register_pipeline_commands(Registry& /*registry*/) {}

}  // namespace quorvel::app
