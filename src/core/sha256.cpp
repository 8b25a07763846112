#include "core/sha256.h"

#include <algorithm>

#include <glib.h>

namespace quorvel {

Sha256::Sha256() : checksum_(g_checksum_new(G_CHECKSUM_SHA256)) {}
Sha256::~Sha256() { g_checksum_free(checksum_); }

void Sha256::update(std::string_view bytes) {
  // GLib takes a signed length: large buffers go in pieces.
  constexpr std::size_t kPiece = std::size_t(1) << 30;
  for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
    const std::size_t n = std::min(kPiece, bytes.size() - at);
    g_checksum_update(checksum_, reinterpret_cast<const guchar*>(bytes.data() + at), static_cast<gssize>(n));
  }
}

std::string Sha256::hex() const {
  // A copy, so that the digest can be fed further after being read.
  GChecksum* copy = g_checksum_copy(checksum_);
  std::string text = g_checksum_get_string(copy);
  g_checksum_free(copy);
  return text;
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 digest;
  digest.update(bytes);
  return digest.hex();
}

}  // namespace quorvel
