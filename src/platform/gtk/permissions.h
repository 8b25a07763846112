#pragma once
// Which of the shell's own operations each window may use. Built once from the
// capabilities in the configuration: each capability names window labels
// (glob patterns) and grants whole default sets of an area, the combined
// default set of the core areas, or single operations, optionally with a
// scope. The program's own commands lie outside this table and are open to
// every window of the program's own pages.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace quorvel::platform {

// The allowed and refused address patterns of a scoped grant (`*` = any run).
struct UrlScope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct GrantRecord {
  std::vector<std::string> windows;  // sorted label patterns
  bool local_only = true;
  std::optional<int> scope;  // index into the scope table
};

class PermissionTable {
 public:
  // From the configuration's document; a malformed one is a build defect.
  static Result<PermissionTable> from_json(const Json& document);

  // Refuses, with a message naming the operation, unless a grant covers the
  // operation ("area:operation") for this window label and page origin.
  Status check(std::string_view operation, std::string_view window_label, bool local_page) const;
  // Also for the scoped operation: the address must match an allowed pattern of
  // a kept grant's scope and no refused one.
  Status check_url(std::string_view operation, std::string_view window_label, bool local_page,
                   std::string_view url) const;

  const std::map<std::string, std::vector<GrantRecord>, std::less<>>& entries() const { return entries_; }
  const std::vector<UrlScope>& scopes() const { return scopes_; }

 private:
  std::vector<const GrantRecord*> kept(std::string_view operation, std::string_view window_label,
                                       bool local_page) const;
  std::map<std::string, std::vector<GrantRecord>, std::less<>> entries_;
  std::vector<UrlScope> scopes_;
};

// The shell's refusal of an operation for a window.
std::string refusal_message(std::string_view operation, std::string_view window_label);

// `*` matches any run of characters (also "/"); with `question_mark`, `?` matches one.
bool glob_match(std::string_view pattern, std::string_view text, bool question_mark = false);

// A window-label glob: `*` any run, `?` one character.
bool label_matches(std::string_view pattern, std::string_view label);

// An address against a pattern such as "https://site.example/*": compared on the
// parsed address, so the scheme and the host must be exactly the pattern's, the
// port the pattern's (none: the scheme's default), no user information is
// allowed, and only the rest (path, query, fragment) is matched against the
// pattern's rest, where `*` stands for any run of characters.
bool url_matches_pattern(std::string_view pattern, std::string_view url);

}  // namespace quorvel::platform
