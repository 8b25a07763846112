/*
 * Splits paths into components and answers questions about them from their bytes alone, without
 * asking the file system or resolving "..". The name, parent and comparison functions build on
 * that one split. Returned views point into the caller's path, so they last only as long as its
 * bytes do.
 */
#include "core/paths.h"

#include <algorithm>
#include <array>

#include "core/json.h"

namespace quorvel::paths {

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  size_t i = 0;
  if (!path.empty() && path[0] == '/') {
    out.push_back(path.substr(0, 1));
    while (i < path.size() && path[i] == '/') ++i;
  }
  // Only a relative path can keep a leading ".": "./a/./b" gives ".", "a", "b", while "/./a" gives
  // "/", "a".
  bool first = out.empty();
  while (i < path.size()) {
    size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(i, end - i);
    if (!part.empty() && !(part == "." && !first)) out.push_back(part);
    first = false;
    i = end;
    while (i < path.size() && path[i] == '/') ++i;
  }
  return out;
}

std::optional<std::string_view> file_name(std::string_view path) {
  auto parts = components(path);
  if (parts.empty()) return std::nullopt;
  std::string_view last = parts.back();
  if (last == "/" || last == "." || last == "..") return std::nullopt;
  return last;
}

std::optional<std::string_view> extension(std::string_view path) {
  auto name = file_name(path);
  if (!name) return std::nullopt;
  // The last dot decides, so "a.tar.gz" has the extension "gz".
  auto dot = name->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name->substr(dot + 1);
}

std::optional<std::string_view> file_stem(std::string_view path) {
  auto name = file_name(path);
  if (!name) return std::nullopt;
  auto dot = name->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name->substr(0, dot);
}

std::optional<std::string_view> parent(std::string_view path) {
  auto parts = components(path);
  if (parts.empty()) return std::nullopt;
  std::string_view last = parts.back();
  if (last == "/") return std::nullopt;
  // A lone relative name has an empty parent, which is not the same answer as none.
  if (parts.size() == 1) return std::string_view(path.data(), 0);
  // Everything up to the start of the last component, less trailing separators
  // (but a lone root stays).
  size_t end = static_cast<size_t>(last.data() - path.data());
  while (end > 1 && path[end - 1] == '/') --end;
  if (parts.size() == 2 && parts[0] == ".") return path.substr(0, 1);
  // For "a//b/" the last component starts at 3 and the loop moves `end` back to 1, giving "a"; for
  // "/b" it stops at 1 and keeps "/".
  return path.substr(0, end);
}

bool is_absolute(std::string_view path) { return !path.empty() && path[0] == '/'; }

bool has_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

std::string join(std::string_view base, std::string_view child) {
  if (is_absolute(child) || base.empty()) return std::string(child);
  std::string out(base);
  if (out.back() != '/') out.push_back('/');
  // An empty child adds nothing here, so "a" becomes "a/".
  out += child;
  return out;
}

bool equal_components(std::string_view a, std::string_view b) { return components(a) == components(b); }

bool contains(std::string_view outer, std::string_view inner) {
  auto o = components(outer);
  auto i = components(inner);
  // Whole components are compared, so "/a/b" does not contain "/a/bc". The size test must come
  // first, since std::equal reads as many parts of `i` as `o` has.
  return o.size() <= i.size() && std::equal(o.begin(), o.end(), i.begin());
}

std::string ascii_lower(std::string_view text) {
  // Bytes above 0x7F pass unchanged, so UTF-8 text stays intact whatever the locale.
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The one rule every folder reads a file's kind by: an extension that is not
// valid UTF-8 counts as none.
std::string lower_extension(std::string_view path) {
  auto ext = extension(path);
  return ext && is_valid_utf8(*ext) ? ascii_lower(*ext) : std::string();
}

bool is_raw_extension(std::string_view ext) {
  static constexpr std::array<std::string_view, 22> kRaw = {
      "cr2", "cr3", "crw", "nef", "nrw", "arw", "srf", "sr2", "dng", "raf", "orf",
      "rw2", "rwl", "pef", "ptx", "srw", "erf", "3fr", "fff", "x3f", "dcr", "kdc"};
  // Each listed extension has three bytes, so other lengths are turned away before the copy; a
  // longer entry would need this test changed.
  if (ext.size() != 3) return false;
  std::string lower = ascii_lower(ext);
  return std::find(kRaw.begin(), kRaw.end(), lower) != kRaw.end();
}

bool is_raw_path(std::string_view path) {
  auto ext = extension(path);
  return ext && is_raw_extension(*ext);
}

}  // namespace quorvel::paths
