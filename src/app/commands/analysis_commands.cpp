#include "app/commands.h"

namespace quorvel::app {

void register_analysis_commands(Registry& /*registry*/) {}

}  // namespace quorvel::app
