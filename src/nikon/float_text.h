#pragma once
// A 32-bit float as the shortest decimal that reads back to the same value,
// never in exponent form: 0, -0.7, 1.33, 2 (nefhost's command line and the
// develop XML both take this form).

#include <charconv>
#include <string>

namespace quorvel::nikon {

inline std::string plain_float_text(float value) {
  char buffer[64];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, written.ptr);
}

}  // namespace quorvel::nikon
