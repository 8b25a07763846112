/* A library that loads but lacks the SDK's entry point, for nefhost's tests.
   When NKSDK_TEST_LOADED_MARKER names a file, loading creates it, so a test
   can tell whether nefhost loaded a library at all. */

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

__attribute__((constructor)) static void mark_loaded(void) {
  const char* marker = getenv("NKSDK_TEST_LOADED_MARKER");
  if (!marker || !*marker) return;
  int fd = open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
}

__attribute__((visibility("default"))) int Nkfl_Other(void) { return 0; }
