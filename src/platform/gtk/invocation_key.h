#pragma once
// The run's invocation key: 16 random bytes as 20 characters of Z85 text. The
// pages send it with every request; it is never written to a log.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quorvel::platform {

// Z85 (ZeroMQ Base85): each 4 bytes, read big-endian, become 5 characters. The
// input length must be a multiple of 4.
std::string z85_encode(std::span<const std::uint8_t> bytes);

// 16 bytes from the system's cryptographic generator, Z85-encoded.
Result<std::string> new_invocation_key();

// Compares in time independent of where the texts differ.
bool same_key(std::string_view a, std::string_view b);

}  // namespace quorvel::platform
