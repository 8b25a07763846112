#pragma once
// SHA-256 digests as lower-case hexadecimal text: a downloaded model's file
// against the digest its record pins, a sidecar backup's name. GLib's digest
// is used, opened on the first digest (core/opened_library.h): the desktop
// program has GLib anyway, and a command that takes no digest does not map
// and relocate it.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.h"

typedef struct _GChecksum GChecksum;

namespace quorvel {

// A digest fed piece by piece.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view bytes);
  // 64 digits; the digest of what was fed so far. The loader's reason when
  // GLib cannot be opened.
  Result<std::string> hex() const;

 private:
  GChecksum* checksum_ = nullptr;
};

// The digest of `bytes` at once.
Result<std::string> sha256_hex(std::string_view bytes);

}  // namespace quorvel
