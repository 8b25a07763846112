#pragma once
#include <string>
#include <system_error>

namespace quorvel {

// The system's error text as the back end shows it: "<strerror> (os error N)".
std::string os_error_text(int error_number);
std::string os_error_text(const std::error_code& code);
// For the current errno.
std::string last_os_error_text();

}  // namespace quorvel
