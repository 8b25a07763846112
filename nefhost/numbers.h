#pragma once
// The settings on the command line, read the way the C++ library's stod and a
// 32-bit stoul read them: leading white space, a partial number and trailing
// text are accepted; a missing number or one out of range fails with the
// library's texts.

#include <cstdint>
#include <string>

namespace nefhost {

double read_double(const std::string& text);
std::uint32_t read_code(const std::string& text);

}  // namespace nefhost
