#include "app/commands.h"

namespace quorvel::app {

void register_nikon_commands(Registry& /*registry*/) {}

}  // namespace quorvel::app
