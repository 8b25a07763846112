/*
 * Wraps the dynamic loader: opening resolves the library's undefined symbols at once, keeps its
 * own out of the global scope, and reports failure as text.
 */
#include "core/opened_library.h"

#include <dlfcn.h>

namespace quorvel::opened {

Result<void*> open(const char* soname) {
  void* library = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* reason = ::dlerror();
    return fail(std::string("could not load ") + soname + (reason ? std::string(": ") + reason : std::string()));
  }
  return library;
}

void* symbol(void* library, const char* name) { return ::dlsym(library, name); }

}  // namespace quorvel::opened
