#pragma once
// The running program's own file: the one place that asks /proc/self/exe.

#include <string>

#include "core/result.h"

namespace quorvel::program {

// The executable the process runs, as /proc/self/exe names it, without the
// " (deleted)" the kernel adds once an update has replaced the file at that
// path. A failure carries the system's error text.
Result<std::string> executable();

// The file the user installed: $APPIMAGE when set (the image the executable
// was mounted from), else the executable.
Result<std::string> installed_file();

}  // namespace quorvel::program
