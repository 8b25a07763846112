#include "platform/gtk/embedded_resources.h"

#include <brotli/decode.h>

#include <algorithm>

namespace quorvel::platform {

namespace {
constexpr std::string_view kStartPage = "/index.html";

bool key_less(const EmbeddedFile& a, const EmbeddedFile& b) { return a.key < b.key; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// "/a//b/./c/" -> "/a/b/c": the path's components joined by "/" behind a leading "/".
std::string resource_key(std::string_view path) {
  std::string key;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") {
      key += '/';
      key += part;
    }
    start = end + 1;
  }
  return key.empty() ? std::string("/") : key;
}
}  // namespace

ResourceTable::ResourceTable(std::span<const EmbeddedFile> files)
    : sorted_(files.begin(), files.end()), files_(files) {
  std::sort(sorted_.begin(), sorted_.end(), key_less);
}

const EmbeddedFile* ResourceTable::find(std::string_view key) const {
  auto it = std::lower_bound(sorted_.begin(), sorted_.end(), EmbeddedFile{key, nullptr, 0}, key_less);
  if (it == sorted_.end() || it->key != key) return nullptr;
  return &*it;
}

bool ResourceTable::contains(std::string_view key) const { return find(key) != nullptr; }

std::optional<std::string> ResourceTable::get(std::string_view key) const {
  const EmbeddedFile* file = find(key);
  if (!file) return std::nullopt;
  return brotli_decompress(file->data, file->size);
}

std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  std::size_t available_in = size;
  const uint8_t* next_in = data;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  char buffer[65536];
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t available_out = sizeof buffer;
    uint8_t* next_out = reinterpret_cast<uint8_t*>(buffer);
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(buffer, sizeof buffer - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::string content_type_for(std::string_view key) {
  struct Kind {
    std::string_view suffix;
    std::string_view type;
  };
  static constexpr Kind kKinds[] = {
      {".html", "text/html"},       {".htm", "text/html"},         {".js", "text/javascript"},
      {".mjs", "text/javascript"},  {".css", "text/css"},          {".json", "application/json"},
      {".png", "image/png"},        {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},      {".svg", "image/svg+xml"},     {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},     {".woff", "font/woff"},        {".ttf", "font/ttf"},
      {".wasm", "application/wasm"}, {".txt", "text/plain"},       {".map", "application/json"},
  };
  for (const Kind& kind : kKinds)
    if (ends_with(key, kind.suffix)) return std::string(kind.type);
  return "application/octet-stream";
}

Result<ServedResource> serve_app_path(const ResourceTable& table, std::string_view request_path) {
  std::string_view trimmed = request_path;
  if (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  std::string path = percent_decode(trimmed);
  if (path.empty()) path = "index.html";
  std::string key = resource_key(path);
  const std::string candidates[] = {key, key + ".html", key + "/index.html", std::string(kStartPage)};
  for (const std::string& candidate : candidates) {
    if (!table.contains(candidate)) continue;
    auto bytes = table.get(candidate);
    if (!bytes) break;
    return ServedResource{candidate, std::move(*bytes), content_type_for(candidate)};
  }
  return fail("asset not found: " + path);
}

}  // namespace quorvel::platform
