/*
 * Turns texts from a page into checked requests and builds the texts and scripts that go back. A
 * request has its key compared and removed first; its kind is then mapped to the name of the
 * operation it needs. Replies, events and channel messages are built as JSON objects and returned
 * as text. user_script() defines the page's host object and delivery_script() calls its deliver(),
 * so the two must agree on the object's name. No function keeps anything from one request to the
 * next.
 */
#include "platform/gtk/page_protocol.h"

#include "platform/gtk/invocation_key.h"

namespace quorvel::platform {

namespace {
// Missing, non-string and empty members look alike to the callers, which refuse all three as
// malformed. The reference points into `body` or at the static empty string, so `body` must
// outlive it.
const std::string& string_member(const Json& body, const char* key) {
  static const std::string empty;
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get_ref<const std::string&>() : empty;
}
}  // namespace

Result<PageRequest> parse_page_request(std::string_view text, std::string_view key) {
  auto document = parse_json(text);
  // Unreadable text, a non-object, a missing key and a wrong key give the same refusal, so the
  // answer does not tell which test failed.
  if (!document || !document->is_object()) return fail(kNoValidKey);
  auto found = document->find("key");
  if (found == document->end() || !found->is_string() || !same_key(found->get_ref<const std::string&>(), key))
    return fail(kNoValidKey);
  // `found` points into the document, so the erase must come after the comparison. From here on
  // the key does not travel with the body.
  document->erase("key");
  std::string kind = string_member(*document, "kind");
  if (kind.empty()) return fail(kMalformedRequest);
  return PageRequest{std::move(kind), std::move(*document)};
}

// Looks at `kind` and, for window, dialog and updater requests, at `op`; for an emit it also looks
// at `target`. Other members are not checked here.
Result<std::string> required_operation(const PageRequest& request) {
  const std::string& kind = request.kind;
  const Json& body = request.body;
  if (kind == "invoke" || kind == "ready") return std::string();
  if (kind == "listen") return std::string("event:listen");
  if (kind == "unlisten") return std::string("event:unlisten");
  if (kind == "emit") {
    // A null target counts as none: {"target":null} needs event:emit, while {"target":"main"}
    // needs event:emit-to.
    auto target = body.find("target");
    return std::string(target != body.end() && !target->is_null() ? "event:emit-to" : "event:emit");
  }
  if (kind == "window") {
    static const std::pair<std::string_view, std::string_view> kOps[] = {
        {"create", "webview:create-webview-window"},
        {"exists", "window:get-all-windows"},
        {"show", "window:show"},
        {"setFocus", "window:set-focus"},
        {"setTitle", "window:set-title"},
        {"isMinimized", "window:is-minimized"},
        {"minimize", "window:minimize"},
        {"unminimize", "window:unminimize"},
        {"close", "window:close"},
        {"isFullscreen", "window:is-fullscreen"},
        {"setFullscreen", "window:set-fullscreen"},
    };
    const std::string& op = string_member(body, "op");
    // Names match exactly, including case: "setFocus" gives "window:set-focus", but "setfocus" is
    // malformed.
    for (const auto& [name, operation] : kOps)
      if (op == name) return std::string(operation);
    return fail(kMalformedRequest);
  }
  if (kind == "dialog") {
    const std::string& op = string_member(body, "op");
    if (op == "message" || op == "ask") return std::string("dialog:message");
    if (op == "openDirectory") return std::string("dialog:open");
    return fail(kMalformedRequest);
  }
  if (kind == "opener") return std::string("opener:open-url");
  if (kind == "relaunch") return std::string("process:restart");
  if (kind == "updater") {
    const std::string& op = string_member(body, "op");
    if (op == "check") return std::string("updater:check");
    if (op == "download") return std::string("updater:download");
    if (op == "install") return std::string("updater:install");
    if (op == "close") return std::string("resources:close");
    return fail(kMalformedRequest);
  }
  return fail(kMalformedRequest);
}

std::string reply_text(const Result<Json>& outcome) {
  Json reply = Json::object();
  // A successful null still gives {"ok":null}, so a reader must look for the member rather than
  // test its value.
  if (outcome.ok())
    reply["ok"] = outcome.value();
  else
    reply["err"] = outcome.error();
  return to_json_text(reply);
}

std::string event_message(std::string_view event, const Json& payload) {
  Json message = Json::object();
  message["kind"] = "event";
  message["event"] = std::string(event);
  message["payload"] = payload;
  return to_json_text(message);
}

std::string channel_message(std::uint64_t id, const Json& message) {
  Json out = Json::object();
  out["kind"] = "channel";
  out["id"] = id;
  out["message"] = message;
  return to_json_text(out);
}

std::optional<std::uint64_t> channel_id(const Json& handle) {
  // Exactly one member is required, so an ordinary object that happens to carry the channel member
  // among others is not taken for a channel. Negative or fractional ids fail the unsigned test
  // below.
  if (!handle.is_object() || handle.size() != 1) return std::nullopt;
  auto it = handle.find("__orbiskChannel");
  if (it == handle.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

// Fills a script template. The script stops if the host object already exists or the page has no
// message handler. Texts delivered before the page calls receive() wait in the inbox and are
// handed over in order: deliver("a"), deliver("b"), then receive(fn) calls fn("a") and fn("b").
// The ready notice goes last, once the host object is in place.
std::string user_script(std::string_view key, std::string_view label, bool automation) {
  // The key and label travel as JSON string literals, which are valid script.
  std::string source = R"JS((() => {
  if (window.__orbiskHost) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.orbisk;
  if (!handler) return;
  const inbox = [];
  let receiver = null;
  const host = {
    key: @KEY@,
    label: @LABEL@,
    automation: @AUTOMATION@,
    post(text) { return handler.postMessage(text); },
    receive(fn) {
      receiver = fn;
      while (inbox.length) fn(inbox.shift());
    },
    deliver(text) {
      if (receiver) receiver(text);
      else inbox.push(text);
    },
  };
  Object.defineProperty(window, "__orbiskHost", { value: Object.freeze(host) });
  handler.postMessage(JSON.stringify({ key: host.key, kind: "ready" }));
})();
)JS";
  auto replace = [&](std::string_view marker, const std::string& value) {
    // Replaces the first occurrence only; each marker stands once in the template.
    auto at = source.find(marker);
    if (at != std::string::npos) source.replace(at, marker.size(), value);
  };
  replace("@KEY@", to_json_text(Json(std::string(key))));
  replace("@LABEL@", to_json_text(Json(std::string(label))));
  replace("@AUTOMATION@", automation ? "true" : "false");
  return source;
}

// The message is already JSON text and is encoded once more as a string literal, so deliver()
// receives text and not an object: {"a":1} travels as "{\"a\":1}". Where the host object is
// absent, the guard makes the script do nothing.
std::string delivery_script(std::string_view message_text) {
  return "window.__orbiskHost && window.__orbiskHost.deliver(" + to_json_text(Json(std::string(message_text))) +
         ");";
}

bool is_app_url(std::string_view url) {
  constexpr std::string_view prefix = "app://localhost/";
  return url.size() >= prefix.size() && url.substr(0, prefix.size()) == prefix;
}

}  // namespace quorvel::platform
