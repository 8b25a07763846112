#pragma once
// C libraries the program opens by name when it first needs them instead of
// linking them. A library that is linked is mapped, relocated and started by
// every process at its start; the codec, download and model libraries that most
// commands never touch were most of the start-up of each command. A table of
// the library's functions is filled once per process and stays valid: an
// opened library is never closed.
//
// A table names each function as the library's header declares it:
//   #define QV_ZLIB_FUNCTIONS(F) F(deflateInit_) F(deflate)
//   struct Zlib { QV_ZLIB_FUNCTIONS(QV_LIBRARY_FUNCTION) };
//   auto zlib = open_library<Zlib>("libz.so.1", [](Zlib& t, auto find) { QV_ZLIB_FUNCTIONS(QV_FIND_FUNCTION) });

#include <string>
#include <type_traits>

#include "core/result.h"

// One member of a table: the function's own type, from the library's header.
#define QV_LIBRARY_FUNCTION(name) decltype(&::name) name = nullptr;
// Fills one member of the table `t` through `find`.
#define QV_FIND_FUNCTION(name) find(t.name, #name);

namespace quorvel {

namespace opened {
// Opens the library with this soname for the life of the process; a failure
// carries the loader's reason.
Result<void*> open(const char* soname);
// The function or object of that name in an opened library, or null.
void* symbol(void* library, const char* name);
}  // namespace opened

// Opens `soname` and fills a `Table` of its functions; a failure when the
// library cannot be opened or lacks one of them.
template <class Table, class Fill>
Result<Table> open_library(const char* soname, Fill fill) {
  void* library = QV_TRY(opened::open(soname));
  Table table{};
  const char* missing = nullptr;
  fill(table, [&](auto& member, const char* name) {
    member = reinterpret_cast<std::remove_reference_t<decltype(member)>>(opened::symbol(library, name));
    if (!member && !missing) missing = name;
  });
  if (missing) return fail(std::string("could not load ") + soname + ": it has no " + missing);
  return table;
}

// Fills `table` (a table kept for the life of the process, which call sites
// reach directly once an entry point has opened it) on the first call; every
// later call answers as the first did. One call site a table: the answer is
// kept per `fill`, whose type is its own at each.
template <class Table, class Fill>
Status open_library_once(Table& table, const char* soname, Fill fill) {
  static const Status opened = [&]() -> Status {
    table = QV_TRY(open_library<Table>(soname, fill));
    return {};
  }();
  return opened;
}

}  // namespace quorvel
