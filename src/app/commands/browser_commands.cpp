#include "app/commands.h"

namespace quorvel::app {

void register_browser_commands(Registry& /*registry*/) {}

}  // namespace quorvel::app
