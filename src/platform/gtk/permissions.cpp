/*
 * Decides whether a window's page may run an operation and, where an address is involved, whether
 * that address is in scope. PermissionTable::from_json() expands each grant into single operations
 * and files a record under each, holding window patterns and perhaps the index of a URL scope.
 * Both checks start from kept(), which picks the records that fit the operation, window and page;
 * finding none means refusal. check_url() then tests the address against the scopes of those
 * records, comparing scheme, host and port for equality and only the rest by glob.
 */
#include "platform/gtk/permissions.h"

#include <glib.h>

#include <algorithm>
#include <set>

namespace quorvel::platform {

namespace {


// An address in comparable form: scheme and host in lower case, and port -1 when the parser
// reports none.
struct ParsedUrl {
  std::string scheme;
  std::string host;
  int port = -1;
  bool has_userinfo = false;
  std::string rest;  // path, "?" query, "#" fragment as written
};

// Changes ASCII letters only, so the result does not depend on the locale.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Strict RFC 3986 parsing: an address that GLib cannot parse strictly (spaces,
// backslashes, stray characters) matches nothing.
std::optional<ParsedUrl> parse_url(std::string_view text) {
  // Whitespace, controls and backslashes are read differently by different
  // parsers, and an encoded authority hides the host it names: none is taken.
  for (unsigned char c : text)
    if (c <= 0x20 || c == 0x7f || c == '\\') return std::nullopt;
  std::size_t scheme_end = text.find("://");
  if (scheme_end != std::string_view::npos) {
    std::string_view authority = text.substr(scheme_end + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (authority.find('%') != std::string_view::npos) return std::nullopt;
  }
  // GLib needs NUL-terminated text, which a string_view does not promise.
  std::string copy(text);
  GError* error = nullptr;
  // With the encoded flag GLib leaves percent escapes as they are, so `rest` is compared as
  // written and "%2F" does not turn into "/".
  GUri* uri = g_uri_parse(copy.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_SCHEME_NORMALIZE),
                          &error);
  if (!uri) {
    g_clear_error(&error);
    return std::nullopt;
  }
  ParsedUrl parsed;
  parsed.scheme = lower(g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "");
  const char* host = g_uri_get_host(uri);
  parsed.host = lower(host ? host : "");
  parsed.port = g_uri_get_port(uri);
  parsed.has_userinfo = g_uri_get_userinfo(uri) != nullptr;
  parsed.rest = g_uri_get_path(uri) ? g_uri_get_path(uri) : "";
  if (const char* query = g_uri_get_query(uri)) parsed.rest += std::string("?") + query;
  if (const char* fragment = g_uri_get_fragment(uri)) parsed.rest += std::string("#") + fragment;
  g_uri_unref(uri);
  return parsed;
}

// Lets an omitted port equal the one written out. Other schemes give -1, so there an omitted port
// equals only another omitted one.
int default_port(std::string_view scheme) {
  if (scheme == "https") return 443;
  if (scheme == "http") return 80;
  return -1;
}

// The first item that is not a string fails the whole list; `what` names the list in the error
// text.
Result<std::vector<std::string>> string_list(const Json& value, std::string_view what) {
  if (!value.is_array()) return fail(std::string(what) + ": expected a list");
  std::vector<std::string> out;
  for (const Json& item : value) {
    if (!item.is_string()) return fail(std::string(what) + ": expected strings");
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace

// The glob match of `*` (any run, also "/") and, for labels, `?`.
bool glob_match(std::string_view pattern, std::string_view text, bool question_mark) {
  // `star` is the position of the last star taken and `mark` the text position where its run
  // currently ends. Only the latest star is ever revisited, so no recursion is needed.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == text[t] || (question_mark && pattern[p] == '?'))) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last star takes one more character and matching resumes after it. For
      // "a*c" on "abcc", the star first takes "b", then "bc" when the pattern ends too early, and
      // the final "c" completes the match.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The text is used up; anything left in the pattern besides trailing stars means no match.
  return p == pattern.size();
}

bool label_matches(std::string_view pattern, std::string_view label) { return glob_match(pattern, label, true); }

bool url_matches_pattern(std::string_view pattern, std::string_view url) {
  // The pattern's own wildcard lives only in its rest; parse its authority
  // with the wildcard taken out.
  std::size_t authority = pattern.find("://");
  // A pattern without "://" matches no address.
  if (authority == std::string_view::npos) return false;
  std::size_t rest_start = pattern.find('/', authority + 3);
  std::string_view pattern_rest = rest_start == std::string_view::npos ? "" : pattern.substr(rest_start);
  auto expected = parse_url(std::string(pattern.substr(0, rest_start)) + "/");
  auto actual = parse_url(url);
  if (!expected || !actual) return false;
  if (actual->has_userinfo || expected->has_userinfo) return false;
  if (actual->scheme != expected->scheme || actual->host.empty() || actual->host != expected->host) return false;
  int expected_port = expected->port == -1 ? default_port(expected->scheme) : expected->port;
  int actual_port = actual->port == -1 ? default_port(actual->scheme) : actual->port;
  if (expected_port != actual_port) return false;
  std::string rest = actual->rest.empty() ? std::string("/") : actual->rest;
  return glob_match(pattern_rest.empty() ? "/" : pattern_rest, rest, false);
}

std::string refusal_message(std::string_view operation, std::string_view window_label) {
  return std::string(operation) + " not allowed for window \"" + std::string(window_label) + "\"";
}

// Builds the whole table or fails: the first malformed part ends the load, and no partly filled
// table is returned.
Result<PermissionTable> PermissionTable::from_json(const Json& document) {
  if (!document.is_object()) return fail("permission table: expected an object");
  // Absent sections count as empty, so a document without capabilities gives a table that refuses
  // everything.
  const Json& sets = document.value("defaultSets", Json::object());
  const Json& combined = document.value("combinedSets", Json::object());
  const Json& capabilities = document.value("capabilities", Json::array());
  if (!sets.is_object() || !combined.is_object() || !capabilities.is_array())
    return fail("permission table: malformed sections");

  PermissionTable table;
  // Grants name operations, an area's default set or a combined set.
  auto expand = [&](const std::string& grant) -> Result<std::vector<std::string>> {
    std::vector<std::string> operations;
    // Default sets list bare names, so the area is put in front: area "window" with "show" becomes
    // "window:show".
    auto add_default = [&](const std::string& area) -> Status {
      if (!sets.contains(area)) return fail("permission table: unknown area " + area);
      auto names = QV_TRY(string_list(sets.at(area), area));
      for (const std::string& name : names) operations.push_back(area + ":" + name);
      return {};
    };
    // Combined sets are looked up before the colon test, so their names need no colon. Each lists
    // areas, and the default set of every listed area is added.
    if (combined.contains(grant)) {
      auto areas = QV_TRY(string_list(combined.at(grant), grant));
      for (const std::string& area : areas) QV_CHECK(add_default(area));
      return operations;
    }
    // Both sides of the colon must be non-empty: "window:" and ":show" are malformed.
    auto colon = grant.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == grant.size())
      return fail("permission table: malformed grant " + grant);
    std::string area = grant.substr(0, colon);
    std::string name = grant.substr(colon + 1);
    if (name == "default") {
      QV_CHECK(add_default(area));
    } else {
      // A single operation is taken as written, without looking its area up in the default sets.
      operations.push_back(grant);
    }
    return operations;
  };

  for (const Json& capability : capabilities) {
    if (!capability.is_object() || !capability.contains("windows") || !capability.contains("grants"))
      return fail("permission table: malformed capability");
    auto windows = QV_TRY(string_list(capability.at("windows"), "windows"));
    std::sort(windows.begin(), windows.end());
    if (!capability.at("grants").is_array()) return fail("permission table: grants must be a list");
    for (const Json& grant : capability.at("grants")) {
      std::string name;
      // Stays empty for a grant without a scope. Such a grant satisfies check(), but by itself
      // never lets an address through check_url().
      std::optional<int> scope;
      if (grant.is_string()) {
        name = grant.get<std::string>();
      } else if (grant.is_object() && grant.contains("grant") && grant.at("grant").is_string()) {
        name = grant.at("grant").get<std::string>();
        if (grant.contains("scope")) {
          const Json& s = grant.at("scope");
          UrlScope url_scope;
          for (const char* side : {"allow", "deny"}) {
            if (!s.contains(side)) continue;
            if (!s.at(side).is_array()) return fail("permission table: malformed scope");
            for (const Json& entry : s.at(side)) {
              if (!entry.is_object() || !entry.contains("url") || !entry.at("url").is_string())
                return fail("permission table: a scope entry needs a url");
              (std::string_view(side) == "allow" ? url_scope.allow : url_scope.deny)
                  .push_back(entry.at("url").get<std::string>());
            }
          }
          table.scopes_.push_back(std::move(url_scope));
          // An index, not a pointer, because scopes_ may move its elements as it grows. All
          // operations expanded from this grant share the one scope.
          scope = static_cast<int>(table.scopes_.size() - 1);
        }
      } else {
        return fail("permission table: malformed grant");
      }
      auto operations = QV_TRY(expand(name));
      // Several capabilities may grant the same operation; their records add up under it and none
      // replaces another.
      for (const std::string& operation : operations)
        table.entries_[operation].push_back(GrantRecord{windows, true, scope});
    }
  }
  return table;
}

// The records that apply to this operation, window and page. The pointers lead into entries_, so
// they hold only while the table lives unchanged.
std::vector<const GrantRecord*> PermissionTable::kept(std::string_view operation, std::string_view window_label,
                                                      bool local_page) const {
  std::vector<const GrantRecord*> out;
  auto it = entries_.find(operation);
  if (it == entries_.end()) return out;
  for (const GrantRecord& record : it->second) {
    if (record.local_only && !local_page) continue;
    // One matching label pattern is enough, so a record with an empty window list applies to no
    // window.
    bool window_ok = std::any_of(record.windows.begin(), record.windows.end(),
                                 [&](const std::string& pattern) { return label_matches(pattern, window_label); });
    if (window_ok) out.push_back(&record);
  }
  return out;
}

// One fitting record is enough, and scopes are not looked at; an operation with an address needs
// check_url() instead.
Status PermissionTable::check(std::string_view operation, std::string_view window_label, bool local_page) const {
  if (kept(operation, window_label, local_page).empty()) return fail(refusal_message(operation, window_label));
  return {};
}

Status PermissionTable::check_url(std::string_view operation, std::string_view window_label, bool local_page,
                                  std::string_view url) const {
  auto records = kept(operation, window_label, local_page);
  if (records.empty()) return fail(refusal_message(operation, window_label));
  bool allowed = false, refused = false;
  for (const GrantRecord* record : records) {
    // A record without a scope neither allows nor refuses an address.
    if (!record->scope) continue;
    const UrlScope& scope = scopes_[static_cast<std::size_t>(*record->scope)];
    // Results are pooled over all fitting records, so their order does not matter, and a deny
    // match in one grant overrides an allow match in another.
    for (const std::string& pattern : scope.allow) allowed = allowed || url_matches_pattern(pattern, url);
    for (const std::string& pattern : scope.deny) refused = refused || url_matches_pattern(pattern, url);
  }
  // Some allow pattern must have matched; with empty allow lists every address is refused.
  if (!allowed || refused) return fail("the address is outside the allowed scope: " + std::string(url));
  return {};
}

}  // namespace quorvel::platform
