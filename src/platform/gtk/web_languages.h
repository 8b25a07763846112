#pragma once
// The languages the web views report to their pages (navigator.languages). WebKit would take them
// from the process locale, which is "C" whenever the user's locale is not compiled on the machine;
// the user's language list (LANGUAGE, LC_ALL, LC_MESSAGES, LANG) says what they asked for.

#include <string>
#include <vector>

namespace quorvel::platform {

// Locale names as the C library writes them ("ja_JP.UTF-8", "en@euro", "C") turned into language
// tags ("ja-JP", "en"), in order, without duplicates; "C" and "POSIX" are dropped.
std::vector<std::string> web_language_tags(const std::vector<std::string>& locale_names);

}  // namespace quorvel::platform
