#include "app/commands.h"

namespace quorvel::app {

void register_model_commands(Registry& /*registry*/) {}

}  // namespace quorvel::app
