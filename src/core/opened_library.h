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
//   QV_LIBRARY_TABLE(Zlib, QV_ZLIB_FUNCTIONS);
//   auto zlib = open_library<Zlib>("libz.so.1");

#include <string>
#include <type_traits>

#include "core/result.h"

// A table of the functions `LIST` names, each member of the function's own
// type from the library's header, with the one way to fill it.
#define QV_LIBRARY_TABLE(Table, LIST)       \
  struct Table {                            \
    LIST(QV_LIBRARY_FUNCTION)               \
    template <class Find>                   \
    void fill(Find find) {                  \
      LIST(QV_FIND_FUNCTION)                \
    }                                       \
  }
#define QV_LIBRARY_FUNCTION(name) decltype(&::name) name = nullptr;
#define QV_FIND_FUNCTION(name) find(name, #name);

namespace quorvel {

namespace opened {
// Opens the library with this soname for the life of the process; a failure
// carries the loader's reason.
Result<void*> open(const char* soname);
// The function or object of that name in an opened library, or null.
void* symbol(void* library, const char* name);
}  // namespace opened

// Opens `soname` and fills a `Table` (QV_LIBRARY_TABLE) of its functions; a
// failure when the library cannot be opened or lacks one of them.
template <class Table>
Result<Table> open_library(const char* soname) {
  void* library = QV_TRY(opened::open(soname));
  Table table{};
  const char* missing = nullptr;
  table.fill([&](auto& member, const char* name) {
    member = reinterpret_cast<std::remove_reference_t<decltype(member)>>(opened::symbol(library, name));
    if (!member && !missing) missing = name;
  });
  if (missing) return fail(std::string("could not load ") + soname + ": it has no " + missing);
  return table;
}

// Fills `table` (a table kept for the life of the process, which call sites
// reach directly once an entry point has opened it) on the first call; every
// later call answers as the first did. One call site a table: the answer is
// kept per `Table`.
template <class Table>
Status open_library_once(Table& table, const char* soname) {
  static const Status opened = [&]() -> Status {
    table = QV_TRY(open_library<Table>(soname));
    return {};
  }();
  return opened;
}

// The same for a table its callers reach through the answer: the table once
// it is filled, else why it could not be.
template <class Table>
Result<const Table*> open_library_table(Table& table, const char* soname) {
  QV_CHECK(open_library_once(table, soname));
  return &table;
}

}  // namespace quorvel
