/*
 * Opens zlib at run time through tables made from lists of function names, and checks a filled
 * table as well as two failures: a library that is absent and one that lacks a listed function.
 */
#include "core/opened_library.h"

#include <gtest/gtest.h>

#include <zlib.h>

// Declared only: no library defines it.
extern "C" int quorvel_absent_function(void);

namespace quorvel {
namespace {

#define ZLIB_FUNCTIONS(F) F(zlibVersion) F(compressBound)
QV_LIBRARY_TABLE(Zlib, ZLIB_FUNCTIONS);

// zlib has the first function, so only the second can make the open fail.
#define ZLIB_AND_ABSENT_FUNCTIONS(F) F(zlibVersion) F(quorvel_absent_function)
QV_LIBRARY_TABLE(ZlibAndAbsent, ZLIB_AND_ABSENT_FUNCTIONS);

TEST(OpenedLibrary, FillsTheTableWithTheLibrarysOwnFunctions) {
  auto zlib = open_library<Zlib>("libz.so.1");
  ASSERT_TRUE(zlib.ok()) << zlib.error();
  EXPECT_STREQ(zlib->zlibVersion(), ZLIB_VERSION);
  // For 1000 all three quotients round down to 0, which leaves 1000 + 13.
  EXPECT_EQ(zlib->compressBound(1000), 1013u);  // zlib's bound: n + n/4096 + n/16384 + n/2^25 + 13
}

TEST(OpenedLibrary, AMissingLibraryOrFunctionIsAFailureThatNamesIt) {
  auto absent = open_library<Zlib>("libquorvel-absent.so.1");
  ASSERT_FALSE(absent.ok());
  // Finding the text at position 0 tests for a prefix; what follows it is left open.
  EXPECT_EQ(absent.error().rfind("could not load libquorvel-absent.so.1: ", 0), 0u) << absent.error();

  auto incomplete = open_library<ZlibAndAbsent>("libz.so.1");
  ASSERT_FALSE(incomplete.ok());
  EXPECT_EQ(incomplete.error(), "could not load libz.so.1: it has no quorvel_absent_function");
}

}  // namespace
}  // namespace quorvel
