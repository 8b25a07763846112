#include "core/sha256.h"

#include <algorithm>

#include <glib.h>

#include "core/opened_library.h"

namespace quorvel {

namespace {

constexpr const char* kGlibLibrary = "libglib-2.0.so.0";

#define QV_GLIB_CHECKSUM_FUNCTIONS(F) \
  F(g_checksum_copy) F(g_checksum_free) F(g_checksum_get_string) F(g_checksum_new) F(g_checksum_update)
QV_LIBRARY_TABLE(GlibChecksums, QV_GLIB_CHECKSUM_FUNCTIONS);

// Filled once, before the first call through it (the constructor opens it).
GlibChecksums g_glib;

Status open_glib_checksums() {
  return open_library_once(g_glib, kGlibLibrary);
}

}  // namespace

Sha256::Sha256() {
  if (open_glib_checksums()) checksum_ = g_glib.g_checksum_new(G_CHECKSUM_SHA256);
}

Sha256::~Sha256() {
  if (checksum_) g_glib.g_checksum_free(checksum_);
}

void Sha256::update(std::string_view bytes) {
  if (!checksum_) return;  // `hex` gives the reason
  // GLib takes a signed length: large buffers go in pieces.
  constexpr std::size_t kPiece = std::size_t(1) << 30;
  for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
    const std::size_t n = std::min(kPiece, bytes.size() - at);
    g_glib.g_checksum_update(checksum_, reinterpret_cast<const guchar*>(bytes.data() + at), static_cast<gssize>(n));
  }
}

Result<std::string> Sha256::hex() const {
  QV_CHECK(open_glib_checksums());
  // A copy, so that the digest can be fed further after being read.
  GChecksum* copy = g_glib.g_checksum_copy(checksum_);
  std::string text = g_glib.g_checksum_get_string(copy);
  g_glib.g_checksum_free(copy);
  return text;
}

Result<std::string> sha256_hex(std::string_view bytes) {
  Sha256 digest;
  digest.update(bytes);
  return digest.hex();
}

}  // namespace quorvel
