// make-nef-fixture OUTPUT [MODEL [WIDTH HEIGHT [ORIENTATION]]]
// Writes one NEF/NRW stand-in (see nef_fixture.h); an ORIENTATION of "none"
// leaves the tag out.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "nefhost/nef_fixture.h"

int main(int argc, char** argv) {
  // argc counts the program name, so 4 means a width without a height.
  if (argc < 2 || argc == 4 || argc > 6) {
    std::fprintf(stderr, "usage: %s OUTPUT [MODEL [WIDTH HEIGHT [ORIENTATION|none]]]\n", argv[0]);
    return 2;
  }
  quorvel::testing::NefFixture shape;
  if (argc > 2) shape.model = argv[2];
  if (argc > 4) {
    // Text that is not a number becomes 0, which write_nef_fixture refuses as too small.
    shape.width = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
    shape.height = static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 10));
  }
  if (argc > 5) {
    std::string orientation = argv[5];
    shape.has_orientation = orientation != "none";
    // Values outside 1 to 8 are passed on deliberately; write_nef_fixture patches them into the
    // file.
    if (shape.has_orientation) shape.orientation = static_cast<std::uint16_t>(std::strtoul(argv[5], nullptr, 10));
  }
  // A failed write exits with 1, wrong usage with 2.
  try {
    quorvel::testing::write_nef_fixture(argv[1], shape);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
