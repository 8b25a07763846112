#pragma once
// The text form of capture-time cache entries: one compact JSON object whose
// members map an image path to {"stamp":{"size":…,"modified":[s,ns]|null},
// "taken_at":seconds|null}. Earlier versions kept every entry in one such file;
// each folder file holds the entries of one photo folder in the same form.

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "browser/taken_at_cache.h"

namespace quorvel::browser {

using TakenAtEntries = std::unordered_map<std::string, CachedTimestamp>;

// Hands every member to `take`, in file order, and answers true; false when the
// text is not one object of this form (a member without a stamp, a value of the
// wrong type), in which case the whole text counts as invalid and the members
// already handed over must be dropped. A `modified` or `taken_at` that is
// absent counts as null; other members are ignored. Read as a stream, so that
// a large file costs no more memory than its entries.
bool read_taken_at_entries(std::string_view text,
                           const std::function<void(std::string path, CachedTimestamp entry)>& take);

std::string taken_at_entries_text(const TakenAtEntries& entries);

}  // namespace quorvel::browser
