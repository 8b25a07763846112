/*
 * Finds the running program's own file by reading the kernel's link, or takes the AppImage path
 * from the environment when that is set and not empty.
 */
#include "core/program_file.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "core/os_error.h"

namespace quorvel::program {

Result<std::string> executable() {
  std::string link(4096, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", link.data(), link.size());
    if (n < 0) return fail(last_os_error_text());
    // readlink cuts a long path without an error, so a full buffer may mean a cut one: double it
    // and read again.
    if (static_cast<std::size_t>(n) < link.size()) {
      link.resize(static_cast<std::size_t>(n));
      break;
    }
    link.resize(link.size() * 2);
  }
  constexpr std::string_view kDeleted = " (deleted)";
  if (link.size() > kDeleted.size() && std::string_view(link).substr(link.size() - kDeleted.size()) == kDeleted)
    link.resize(link.size() - kDeleted.size());
  return link;
}

Result<std::string> installed_file() {
  if (const char* image = std::getenv("APPIMAGE"); image && *image) return std::string(image);
  return executable();
}

}  // namespace quorvel::program
