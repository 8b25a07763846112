#pragma once
// What every grouping method answers before the driver turns it into paths.

#include <cstddef>
#include <vector>

namespace quorvel::analysis {

// Groups of image indices: each ascending with at least two members, the groups
// in ascending order of their first member.
using IndexGroups = std::vector<std::vector<std::size_t>>;

}  // namespace quorvel::analysis
