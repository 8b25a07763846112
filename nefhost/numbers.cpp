/*
 * Parses the numeric settings for run_render and reports bad text as Failure.
 */
#include "numbers.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include "messages.h"

namespace nefhost {

double read_double(const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  double value = std::strtod(begin, &end);
  // "nan" and "inf" count as numbers here, so callers that need a finite value must check for it.
  if (end == begin) throw Failure(msg::kInvalidDouble);
  if (errno == ERANGE) throw Failure(msg::kDoubleOutOfRange);
  return value;
}

std::uint32_t read_code(const std::string& text) {
  const char* p = text.c_str();
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  // Without this test strtoull would accept a second sign or a space, as in "+-5".
  if (!std::isdigit(static_cast<unsigned char>(*p))) throw Failure(msg::kInvalidCode);
  errno = 0;
  unsigned long long magnitude = std::strtoull(p, nullptr, 10);
  if (errno == ERANGE || magnitude > std::numeric_limits<std::uint32_t>::max()) throw Failure(msg::kCodeOutOfRange);
  // A minus sign negates in the unsigned type, as strtoul does.
  auto value = static_cast<std::uint32_t>(magnitude);
  // "-1" becomes 4294967295.
  return negative ? static_cast<std::uint32_t>(0u - value) : value;
}

}  // namespace nefhost
