#pragma once
// The front end ships inside the program: a table generated at build time from
// the front end's build output, each file Brotli-compressed under its key ("/"
// and the file's path in the output folder). Lookups decompress into a fresh
// buffer; nothing is cached.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace quorvel::platform {

struct EmbeddedFile {
  std::string_view key;
  const unsigned char* data;  // Brotli stream
  std::size_t size;
};

class ResourceTable {
 public:
  explicit ResourceTable(std::span<const EmbeddedFile> files);

  // The file's bytes after decompression, or none when the key is not here (or
  // its stored bytes do not decompress, which only a broken build can cause).
  std::optional<std::string> get(std::string_view key) const;
  bool contains(std::string_view key) const;
  // Every key with its stored (compressed) bytes.
  std::span<const EmbeddedFile> files() const { return files_; }

 private:
  const EmbeddedFile* find(std::string_view key) const;
  std::vector<EmbeddedFile> sorted_;
  std::span<const EmbeddedFile> files_;
};

// The front end's own table and the program's configuration files (generated).
std::span<const EmbeddedFile> front_end_files();
std::span<const EmbeddedFile> config_files();

struct ServedResource {
  std::string key;  // the key that was found
  std::string bytes;
  std::string content_type;
};

// An app:// request path (no query, no fragment) resolved with the page
// fall-backs: the key itself, key + ".html", key + "/index.html", then the start
// page. Fails "asset not found: <path>" only when even the start page is missing.
Result<ServedResource> serve_app_path(const ResourceTable& table, std::string_view request_path);

// "text/html", "text/javascript", ... by the key's extension.
std::string content_type_for(std::string_view key);

// Percent-decoding; a '%' not followed by two hex digits is kept as it is.
std::string percent_decode(std::string_view text);

// Brotli (RFC 7932) decompression; none for a broken stream.
std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size);

}  // namespace quorvel::platform
