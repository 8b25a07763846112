#pragma once
// The program's own modules: shared objects it opens when first needed
// instead of linking them, so that a process that never uses what sits behind
// one (the model engines, the metadata library) does not map, relocate and
// start it. A module is opened from modules/ beside the program when it is
// there, else by its name alone, found on the program's run path (the build
// tree's tools, tests and benchmarks). An opened module is never closed.

#include <string>

#include "core/opened_library.h"
#include "core/result.h"
#include "shell/user_folders.h"

namespace quorvel::shell {

inline constexpr const char* kModulesFolder = "modules";

// Where `module` is opened from for a program in `program_folder` (empty
// when unknown).
std::string module_path(const std::string& program_folder, const char* module);

// Opens `module` and fills a `Table` of its entries (core/opened_library.h).
template <class Table>
Result<Table> open_module(const char* module) {
  auto folder = program_folder();
  const std::string path = module_path(folder ? *folder : std::string(), module);
  return open_library<Table>(path.c_str());
}

}  // namespace quorvel::shell
