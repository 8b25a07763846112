/*
 * Saves and loads the similar-image groups of a photo folder as JSON in its data directory. Saving
 * writes the fingerprint beside the groups; loading parses both and returns the groups only if the
 * caller's fingerprint is equal. An absent file and a different fingerprint both give an empty
 * list, while unreadable or malformed content is an error.
 */
#include "analysis/grouping/similar_groups_store.h"

#include <sys/stat.h>

#include <cerrno>
#include <string_view>

#include "analysis/folder_data_file.h"
#include "core/file_ops.h"
#include "core/paths.h"
#include "shell/data_dir.h"

namespace quorvel::analysis {

namespace {

// Separate names keep a listing with subfolders from overwriting the one without.
const char* file_name_for(bool include_subfolders) {
  return include_subfolders ? kRecursiveGroupsFileName : kGroupsFileName;
}

// The JSON reader puts the place first ("parse error at line 3, column 14: <what went wrong>");
// a broken groups file names it after the reader's message ("<what went wrong> at line 3 column 14").
std::string reader_message_with_place_after(const std::string& message) {
  constexpr std::string_view kLine = "parse error at line ", kColumn = ", column ", kRest = ": ";
  // Returns the index just past a run of digits, or the start itself when there is none, which the
  // callers below treat as a mismatch.
  auto digits_at = [&](std::size_t at) {
    std::size_t end = at;
    while (end < message.size() && message[end] >= '0' && message[end] <= '9') ++end;
    return end;
  };
  if (message.rfind(kLine, 0) != 0) return message;
  const std::size_t line_end = digits_at(kLine.size());
  if (line_end == kLine.size() || message.compare(line_end, kColumn.size(), kColumn) != 0) return message;
  const std::size_t column_at = line_end + kColumn.size();
  const std::size_t column_end = digits_at(column_at);
  if (column_end == column_at || message.compare(column_end, kRest.size(), kRest) != 0) return message;
  const std::string line = message.substr(kLine.size(), line_end - kLine.size());
  const std::string column = message.substr(column_at, column_end - column_at);
  return message.substr(column_end + kRest.size()) + " at line " + line + " column " + column;
}

// One element of the wrong type rejects the whole list, so partial groups are never returned.
// Empty groups and groups of one are accepted.
Result<StoredGroups> groups_from_json(const Json& value) {
  if (!value.is_array()) return fail("invalid type: expected a sequence for `groups`");
  StoredGroups groups;
  for (const auto& group : value) {
    if (!group.is_array()) return fail("invalid type: expected a sequence in `groups`");
    std::vector<std::string> members;
    for (const auto& path : group) {
      if (!path.is_string()) return fail("invalid type: expected a string in `groups`");
      members.push_back(path.get<std::string>());
    }
    groups.push_back(std::move(members));
  }
  return groups;
}

}  // namespace

std::string group_state_json(const GroupState& state) {
  Json groups = Json::array();
  for (const auto& group : state.groups) groups.push_back(Json(group));
  return to_json_text(Json{{"fingerprint", state.fingerprint}, {"groups", std::move(groups)}});
}

// Accepts an object, whose other fields are ignored, or an array of exactly two elements with the
// fingerprint first.
Result<GroupState> parse_group_state(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return fail(reader_message_with_place_after(parsed.error()));
  const Json& json = *parsed;
  GroupState state;
  if (json.is_array()) {
    if (json.size() != 2) return fail("invalid length " + std::to_string(json.size()) + ", expected 2 elements");
    if (!json[0].is_string()) return fail("invalid type: expected a string for `fingerprint`");
    state.fingerprint = json[0].get<std::string>();
    state.groups = QV_TRY(groups_from_json(json[1]));
    return state;
  }
  if (!json.is_object()) return fail("invalid type: expected a group state object");
  // Presence is tested before type, so a missing field and a wrongly typed one get different
  // messages.
  if (!json.contains("fingerprint")) return fail("missing field `fingerprint`");
  if (!json["fingerprint"].is_string()) return fail("invalid type: expected a string for `fingerprint`");
  if (!json.contains("groups")) return fail("missing field `groups`");
  state.fingerprint = json["fingerprint"].get<std::string>();
  state.groups = QV_TRY(groups_from_json(json["groups"]));
  return state;
}

Result<StoredGroups> load_similar_groups(const std::string& folder, bool include_subfolders,
                                         const std::string& fingerprint) {
  const std::string path = shell::folder_data_path(folder, file_name_for(include_subfolders));
  struct stat st;
  // Only a path that does not exist counts as nothing stored. Other stat failures fall through to
  // read_file, so that its error can reach the caller.
  if (::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) return StoredGroups{};
  auto text = QV_TRY(fs::read_file(path));
  GroupState state = QV_TRY(parse_group_state(text));
  // Groups of another listing are ignored rather than reported, and the file is left in place.
  if (state.fingerprint != fingerprint) return StoredGroups{};
  return std::move(state.groups);
}

Status save_similar_groups(const std::string& folder, bool include_subfolders, const std::string& fingerprint,
                           const StoredGroups& groups) {
  const char* name = file_name_for(include_subfolders);
  // With the file gone, a later load yields the same empty list that was saved.
  if (groups.empty()) return shell::remove_folder_data_file(folder, name);
  return save_folder_data_file(folder, name, group_state_json(GroupState{fingerprint, groups}));
}

}  // namespace quorvel::analysis
