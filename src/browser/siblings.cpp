/*
 * Works in two passes: the first reads each distinct folder that holds a RAW image and gathers its
 * JPEGs in a map keyed by folder and lowercased stem; the second looks every given path up in that
 * map. Both passes must build the key the same way, or nothing matches.
 */
#include "browser/siblings.h"

#include <dirent.h>
#include <sys/stat.h>

#include <map>
#include <set>

#include "browser/image_names.h"
#include "core/json.h"
#include "core/paths.h"

namespace quorvel::browser {

namespace {

// Folders compare as paths, component by component.
struct FolderKey {
  std::vector<std::string> components;
  // Gives the ordering that the set of read folders and the JPEG map need.
  auto operator<=>(const FolderKey&) const = default;
};

FolderKey folder_key(std::string_view folder) {
  FolderKey key;
  for (auto part : paths::components(folder)) key.components.emplace_back(part);
  return key;
}

bool is_jpeg_extension(std::string_view lower) { return lower == "jpg" || lower == "jpeg"; }

void collect_folder_jpegs(std::string_view folder, const FolderKey& key,
                          std::map<std::pair<FolderKey, std::string>, std::string>& jpegs) {
  const std::string folder_text(folder);
  // A bare file name has an empty folder, which names no folder to read.
  if (folder_text.empty()) return;
  DIR* dir = ::opendir(folder_text.c_str());
  if (!dir) return;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    if (!is_jpeg_extension(paths::lower_extension(name))) continue;
    std::string path = paths::join(folder, name);
    struct stat st;
    // stat follows links, so a link to a JPEG counts, while a dangling link or a folder named like
    // a JPEG is skipped.
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    auto stem = file_stem_lower(name);
    if (!stem) continue;
    auto [it, inserted] = jpegs.try_emplace({key, *stem}, path);
    // readdir has no fixed order, so a held ".jpeg" gives way to a later file but a held ".jpg"
    // stays: a.jpeg then a.jpg ends as a.jpg, and so does the reverse.
    if (!inserted && paths::lower_extension(it->second) != "jpg") it->second = std::move(path);
  }
  ::closedir(dir);
}

}  // namespace

std::unordered_map<std::string, std::string> find_raw_jpeg_siblings(const std::vector<std::string>& image_paths) {
  std::set<FolderKey> read_folders;
  std::map<std::pair<FolderKey, std::string>, std::string> jpegs;
  for (const auto& path : image_paths) {
    auto ext = paths::extension(path);
    if (!ext || ext->empty() || !is_valid_utf8(*ext) || !paths::is_raw_extension(*ext)) continue;
    auto folder = paths::parent(path);
    if (!folder) continue;
    FolderKey key = folder_key(*folder);
    // Marked before reading, so an unreadable folder is not tried again for its next RAW file.
    if (!read_folders.insert(key).second) continue;
    collect_folder_jpegs(*folder, key, jpegs);
  }

  std::unordered_map<std::string, std::string> siblings;
  for (const auto& path : image_paths) {
    auto folder = paths::parent(path);
    if (!folder) continue;
    auto stem = file_stem_lower(path);
    if (!stem) continue;
    auto it = jpegs.find({folder_key(*folder), *stem});
    // JPEG paths in a read folder get entries too, possibly naming themselves.
    if (it != jpegs.end()) siblings[path] = it->second;
  }
  return siblings;
}

}  // namespace quorvel::browser
