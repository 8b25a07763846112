#include "app/commands.h"

namespace quorvel::app {

void register_file_ops_commands(Registry& /*registry*/) {}

}  // namespace quorvel::app
