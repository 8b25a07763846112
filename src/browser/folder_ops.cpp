/*
 * Checks paths and names that come from the user, then renames, trashes or reveals the item.
 * Folder operations pass through validate_folder, and the changing ones also through
 * ensure_not_root_folder, so they work on a canonical path. A new name goes through
 * checked_folder_name before it is joined to the parent. Failures travel back as texts: the fixed
 * messages of the header or the system's own error text.
 */
#include "browser/folder_ops.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "core/file_ops.h"
#include "core/json.h"
#include "core/os_error.h"
#include "core/paths.h"

namespace quorvel::browser {

namespace {

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code points of valid UTF-8 text with the byte offset each one starts at.
struct CodePoint {
  char32_t value;
  std::size_t offset;
  std::size_t length;
};

// Does no checking of its own: the text must already be valid UTF-8, or the inner loop could read
// past its end. The bytes C3 A9 give length 2 and (0x03 << 6) | 0x29 = 0xE9 at the offset of C3.
std::vector<CodePoint> decode_utf8(std::string_view text) {
  std::vector<CodePoint> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t value = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (std::size_t k = 1; k < length; ++k) value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back({value, i, length});
    i += length;
  }
  return out;
}

// realpath allocates the result when given a null buffer, so it is copied and freed here. It fails
// when the path does not exist.
Result<std::string> canonical(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return fail(last_os_error_text());
  std::string out(resolved);
  std::free(resolved);
  return out;
}

// The item's own metadata (a link is not followed).
Result<struct stat> own_metadata(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return fail(last_os_error_text());
  return st;
}

// A path without a parent is returned unchanged; rename_folder has ruled that case out before
// calling.
std::string parent_of(const std::string& canonical_path) {
  auto parent = paths::parent(canonical_path);
  return parent ? std::string(*parent) : canonical_path;
}

}  // namespace

Result<std::string> validate_folder(const std::string& path) {
  if (!paths::is_absolute(path) || paths::has_nul(path)) return fail(kNotAPlainFolder);
  // Looks at the item itself before canonical() runs, because resolving first would hide that the
  // path was a link.
  struct stat st = QV_TRY(own_metadata(path));
  if (!S_ISDIR(st.st_mode)) return fail(kNotAPlainFolder);  // a file, or a link (lstat)
  return canonical(path);
}

Result<std::string> ensure_not_root_folder(const std::string& path) {
  std::string folder = QV_TRY(validate_folder(path));
  // Tested on the canonical path, so a spelling such as "/tmp/.." is recognised as the root too.
  if (!paths::parent(folder)) return fail(kRootFolder);
  return folder;
}

Result<std::string> checked_folder_name(const std::string& name) {
  // Must come first, since decode_utf8 relies on valid text.
  if (!is_valid_utf8(name)) return fail(kBadNameCharacters);
  const auto points = decode_utf8(name);
  std::size_t first = 0, last = points.size();
  while (first < last && is_unicode_white_space(points[first].value)) ++first;
  while (last > first && is_unicode_white_space(points[last - 1].value)) --last;
  // Cuts by byte offsets, not code point counts. For a space, "ab" and U+3000, first is 1 and last
  // is 3; the cut starts at byte 1 and is 2 + 1 - 1 = 2 bytes long, giving "ab".
  const std::string trimmed =
      first == last ? std::string() : name.substr(points[first].offset, points[last - 1].offset + points[last - 1].length - points[first].offset);

  // Rule 1 is checked over the whole name before rule 2 is looked at.
  if (trimmed.empty() || trimmed == "." || trimmed == "..") return fail(kBadNameCharacters);
  // "a:b/c" breaks both rules and fails here because of the slash. A tab at either end has been
  // trimmed already, while one inside the name is refused.
  for (std::size_t i = first; i < last; ++i) {
    const char32_t c = points[i].value;
    if (c == '/' || c == '\\' || c < 0x20 || (c >= 0x7F && c <= 0x9F)) return fail(kBadNameCharacters);
  }
  for (std::size_t i = first; i < last; ++i) {
    const char32_t c = points[i].value;
    if (c == '<' || c == '>' || c == ':' || c == '"' || c == '|' || c == '?' || c == '*') return fail(kUnportableName);
  }
  // Checked after trimming, so "name. " is refused as well.
  if (trimmed.back() == '.') return fail(kUnportableName);
  return trimmed;
}

Result<std::string> rename_folder(const std::string& path, const std::string& name) {
  const std::string source = QV_TRY(ensure_not_root_folder(path));
  const std::string trimmed = QV_TRY(checked_folder_name(name));
  const std::string target = paths::join(parent_of(source), trimmed);
  // Returning here keeps an unchanged name from being found on disk below and reported as taken.
  if (paths::equal_components(target, source)) return source;

  // The same folder under a name differing only in case, on a file system
  // that ignores case: a plain rename changes the spelling.
  bool same_folder = false;
  struct stat st;
  if (::lstat(target.c_str(), &st) != 0) {
    // ENOENT alone means the name is free; any other error leaves that unknown, so the rename is
    // not tried.
    if (errno != ENOENT) return fail(last_os_error_text());
  } else if (S_ISDIR(st.st_mode)) {
    auto reached = canonical(target);
    if (!reached || *reached != source) return fail(kNameTaken);
    same_folder = true;
  } else {
    return fail(kNameTaken);
  }
  Status renamed = same_folder ? fs::rename(source, target) : fs::rename_noreplace(source, target);
  if (!renamed) {
    // Something took the name between the check and the rename.
    if (renamed.error() == os_error_text(EEXIST)) return fail(kNameTaken);
    return std::move(renamed).failure();
  }
  return target;
}

Status trash_folder(platform::FileManager& files, const std::string& path) {
  const std::string folder = QV_TRY(ensure_not_root_folder(path));
  return with_prefix(files.trash(folder), kFolderTrashFailed);
}

Status trash_files(platform::FileManager& files, const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    struct stat st;
    // stat follows links, so a link to a file passes and a broken link counts as not found. The
    // check is made just before each item's own turn, not for the whole list up front.
    if (paths::has_nul(path) || ::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
      return fail(kFileNotFound + path);
    if (!files.trash(path)) return fail(kFileTrashFailed + path);
  }
  return {};
}

Status reveal_file_body(platform::FileManager& files, const std::string& path) {
  if (!paths::is_absolute(path) || paths::has_nul(path)) return fail(kNotAPlainFile);
  // The item's own metadata is needed here: after canonical() a link could no longer be told from
  // its target.
  struct stat st = QV_TRY(own_metadata(path));
  if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) return fail(kNotAPlainFile);
  const std::string file = QV_TRY(canonical(path));
  return files.reveal(file);
}

Status reveal_folder_body(platform::FileManager& files, const std::string& path) {
  const std::string folder = QV_TRY(validate_folder(path));
  return files.reveal(folder);
}

}  // namespace quorvel::browser
