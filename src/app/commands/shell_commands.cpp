#include "app/commands.h"

namespace quorvel::app {

void register_shell_commands(Registry& /*registry*/) {}

}  // namespace quorvel::app
