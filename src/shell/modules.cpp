#include "shell/modules.h"

#include <unistd.h>

#include "core/paths.h"

namespace quorvel::shell {

std::string module_path(const std::string& program_folder, const char* module) {
  if (!program_folder.empty()) {
    const std::string beside = paths::join(paths::join(program_folder, kModulesFolder), module);
    if (::access(beside.c_str(), R_OK) == 0) return beside;
  }
  return module;
}

}  // namespace quorvel::shell
