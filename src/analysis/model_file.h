#pragma once
// The downloadable model file on disk: its SHA-256 digest, and whether a file
// is the one a model record pins. A file of the right length is not enough (a
// damaged or foreign file would count as installed, and the program could
// never repair it), so the file is hashed: once per process for as long as it
// stays the same file.

#include <cstddef>
#include <string>

#include <openssl/evp.h>

#include "analysis/embeddings.h"

namespace quorvel::analysis {

// A SHA-256 digest fed piece by piece.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(const char* data, std::size_t size);
  // 64 lower-case hexadecimal digits; call once.
  std::string hex();

 private:
  EVP_MD_CTX* context_;
};

// Whether `path` is a regular file of the record's length and digest. The
// digest is kept with the file's identity (device, inode, length, change and
// modification times), so the file is read again only after it was replaced
// or written to.
bool is_verified_model_file(const std::string& path, const ModelSpec& spec);

// The digest of a file just written and checked, kept so that the file is not
// read again for it.
void remember_model_digest(const std::string& path, const std::string& digest);

}  // namespace quorvel::analysis
