#pragma once
// The groups a window shows, kept per photo folder so they come back when the
// same listing is opened again. A stored result belongs to one exact listing:
// it is tied to the listing's fingerprint, and listings with and without
// subfolders are stored apart.

#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace quorvel::analysis {

inline constexpr const char* kGroupsFileName = "similar-groups.json";
inline constexpr const char* kRecursiveGroupsFileName = "similar-groups-recursive.json";

using StoredGroups = std::vector<std::vector<std::string>>;

struct GroupState {
  std::string fingerprint;
  StoredGroups groups;
};

// The stored groups of that listing, or an empty list (no file, other fingerprint).
Result<StoredGroups> load_similar_groups(const std::string& folder, bool include_subfolders,
                                         const std::string& fingerprint);
// An empty list removes the stored file. The caller holds a write permit.
Status save_similar_groups(const std::string& folder, bool include_subfolders, const std::string& fingerprint,
                           const StoredGroups& groups);

// The file's compact JSON, and its reading (object or [fingerprint, groups]).
std::string group_state_json(const GroupState& state);
Result<GroupState> parse_group_state(std::string_view text);

}  // namespace quorvel::analysis
