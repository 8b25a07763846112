#include "app/commands.h"

namespace quorvel::app {

void register_focus_commands(Registry& /*registry*/) {}

}  // namespace quorvel::app
