#pragma once
// What pages and the desktop shell say to each other, as JSON text both ways
// (objects crossing the bridge as objects would lose their key order).
//
// A page request is an object with the run's invocation key and a `kind`:
//   invoke   {command, args}                   one of the program's own commands
//   ready    {}                                the page can receive messages
//   listen / unlisten {event}
//   emit     {event, payload, target?}        to every window, or to one label
//   window   {op, label, options? | title?}   create, exists, show, setFocus, ...
//   dialog   {op, text?, title?, level?}      message, ask, openDirectory
//   opener   {url}
//   relaunch {}
// A reply is {"ok": value} or {"err": "text"}. The shell sends the page
// {"kind":"event","event","payload"} and {"kind":"channel","id","message"}.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace quorvel::platform {

inline constexpr const char* kMessageHandlerName = "orbisk";
inline constexpr const char* kAppScheme = "app";
inline constexpr const char* kAssetScheme = "asset";
inline constexpr const char* kAppOrigin = "app://localhost";

inline constexpr const char* kNoValidKey = "refused: the request carries no valid invocation key";
inline constexpr const char* kNotAppPage = "refused: the request does not come from the program's own page";
inline constexpr const char* kMalformedRequest = "refused: malformed request";

struct PageRequest {
  std::string kind;
  Json body;  // the request without its key
};

// The request, when it is a JSON object carrying `key`; otherwise the refusal.
Result<PageRequest> parse_page_request(std::string_view text, std::string_view key);

// The shell operation ("area:operation") that a request needs, empty for the
// program's own commands and the ready notice; a malformed request fails.
Result<std::string> required_operation(const PageRequest& request);

std::string reply_text(const Result<Json>& outcome);
std::string event_message(std::string_view event, const Json& payload);
std::string channel_message(std::uint64_t id, const Json& message);

// A channel argument as the page sends it: {"__orbiskChannel": id}.
std::optional<std::uint64_t> channel_id(const Json& handle);

// The script injected at document start into the top frame of the program's
// own pages: the page's host object with the key and the window's label.
std::string user_script(std::string_view key, std::string_view label, bool automation);
// Hands one message text to the page's host object.
std::string delivery_script(std::string_view message_text);

// A URL is one of the program's own pages: app://localhost/...
bool is_app_url(std::string_view url);

}  // namespace quorvel::platform
