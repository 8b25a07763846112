#pragma once
// SHA-256 digests as lower-case hexadecimal text: a downloaded model's file
// against the digest its record pins, a sidecar backup's name. GLib's digest
// is used because GLib is in every process already; a library of its own
// only for this would be mapped and relocated by every start-up.

#include <cstddef>
#include <string>
#include <string_view>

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
  // 64 digits; the digest of what was fed so far.
  std::string hex() const;

 private:
  GChecksum* checksum_;
};

// The digest of `bytes` at once.
std::string sha256_hex(std::string_view bytes);

}  // namespace quorvel
