#include "app/commands.h"

namespace quorvel::app {

void register_records_commands(Registry& /*registry*/) {}

}  // namespace quorvel::app
