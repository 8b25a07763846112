/*
 * Holds the table of command handlers and runs them. Dispatch looks the name up, builds a context
 * over the invocation and lets the handler read its arguments on the calling thread, which yields
 * a Work closure or a failure. That work then runs on the calling thread or on a blocking pool,
 * and its outcome goes to the invocation's reply. Exceptions from both steps become failure
 * strings, so a throwing command still gets an answer. call_command wraps the same path for
 * callers that want to wait for the result.
 */
#include "app/registry.h"

#include <cassert>
#include <future>
#include <stdexcept>

namespace quorvel::app {

std::string unknown_command_message(std::string_view name) {
  return "command " + std::string(name) + " not found";
}

namespace detail {
std::string json_type_name(const Json& value) {
  // Signed and unsigned integers share one wording, so 5 and -5 are both "an integer", while 5.0
  // is "a floating-point number".
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "an integer";
    case Json::value_t::number_float: return "a floating-point number";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    default: return "an unsupported value";
  }
}
}  // namespace detail

const Json* CommandContext::find(std::string_view key) const {
  const Json& args = invocation_.args;
  // Arguments that are not an object hold no keys, so every lookup reports the key as absent
  // instead of failing on the type.
  if (!args.is_object()) return nullptr;
  auto it = args.find(std::string(key));
  return it == args.end() ? nullptr : &*it;
}

Result<const Json*> CommandContext::find_checked(std::string_view key) const {
  const Json* value = find(key);
  // An absent key passes as a null pointer and is not a failure here; the caller decides whether
  // the argument was required.
  if (value && nests_deeper_than(*value, kMaxArgumentNesting))
    return argument_failure(key, "nested more than " + std::to_string(kMaxArgumentNesting) + " levels deep");
  return value;
}

Failure CommandContext::argument_failure(std::string_view key, std::string_view reason) const {
  return fail("invalid argument `" + std::string(key) + "` for command " + std::string(command()) + ": " +
              std::string(reason));
}

Failure CommandContext::state_failure(std::string_view type_name) const {
  return fail("state " + std::string(type_name) + " is not registered for command " + std::string(command()));
}

Result<std::shared_ptr<platform::Channel>> CommandContext::channel(std::string_view key) const {
  const Json* value = find(key);
  // The host is asked even when the key is absent, with JSON null in place of the value, and a
  // channel it returns then is accepted. Only if none comes back does the presence of the key
  // choose between the two messages.
  std::shared_ptr<platform::Channel> channel =
      services_.host ? services_.host->channel(value ? *value : Json(), key) : nullptr;
  if (!channel) return argument_failure(key, value ? "expected a channel" : "missing required key");
  return channel;
}

Registry::Registry(Services services) : services_(services) {}

void Registry::add(std::string_view name, Handler handler) {
  const CommandInfo* info = find_command_info(name);
  // Throws because a handler without a table entry is a programming error, found at registration.
  // A new command therefore needs its table entry first.
  if (!info) throw std::logic_error("command not in the table: " + std::string(name));
  // Adding a name again replaces its earlier handler.
  entries_[std::string(name)] = Entry{info, std::move(handler)};
}

bool Registry::is_registered(std::string_view name) const {
  return find_command_info(name) && entries_.find(name) != entries_.end();
}

std::vector<std::string> Registry::registered_names() const {
  std::vector<std::string> names;
  for (const auto& [name, entry] : entries_) names.push_back(name);
  return names;
}

namespace {

std::string internal_failure(std::string_view command, const char* what) {
  return "internal error in " + std::string(command) + ": " + what;
}

// Runs a step and turns anything it throws into the command's failure string.
template <class F>
auto guarded(std::string_view command, F&& step) -> decltype(step()) {
  try {
    return step();
  } catch (const std::exception& e) {
    // Both branches rely on a failure converting to the step's own return type, so a step must
    // return some Result.
    return fail(internal_failure(command, e.what()));
  } catch (...) {
    return fail(internal_failure(command, "unknown exception"));
  }
}

void send_reply(const std::shared_ptr<Reply>& reply, Result<Json> outcome) {
  // A command may be sent without a reply; it still runs and its outcome is discarded.
  if (!reply) return;
  try {
    reply->send(std::move(outcome));
  } catch (...) {
    // A reply that cannot be delivered (window gone) is dropped.
  }
}

}  // namespace

// False means that the name is unknown or has no handler, and that no reply was sent; the caller
// must answer then. True means that the outcome, a failure included, goes through the reply,
// possibly after this function has returned.
bool Registry::dispatch_command(Invocation invocation, AsyncWork where) {
  // Names outside 9..28 bytes are never compared; otherwise an exact match.
  if (!find_command_info(invocation.command)) return false;
  auto it = entries_.find(invocation.command);
  if (it == entries_.end()) return false;
  const Entry& entry = it->second;

  CommandContext context(invocation, services_);
  // The handler runs here even for pooled commands, so it should only read arguments and leave
  // slow work to the closure.
  Result<Work> work = guarded(invocation.command, [&]() -> Result<Work> { return entry.handler(context); });
  if (!work) {
    send_reply(invocation.reply, std::move(work).failure());
    return true;
  }
  // A command marked sync stays on this thread whatever `where` says; the others do so only on
  // request.
  if (entry.info->kind == CommandKind::sync || where == AsyncWork::on_calling_thread) {
    Result<Json> outcome = guarded(invocation.command, [&]() -> Result<Json> { return (*work)(); });
    send_reply(invocation.reply, std::move(outcome));
    return true;
  }
  BlockingPool* pool = services_.pool ? services_.pool : &BlockingPool::shared();
  // Captures its own copies of the name and reply, because the invocation and context end with
  // this call while the work may still be queued.
  pool->spawn([command = invocation.command, reply = invocation.reply, run = std::move(*work)]() {
    Result<Json> outcome = guarded(command, [&]() -> Result<Json> { return run(); });
    send_reply(reply, std::move(outcome));
  });
  return true;
}

namespace {
class PromiseReply : public Reply {
 public:
  // Meant to be called once per promise: a second set_value throws, and send_reply swallows that.
  void send(Result<Json> outcome) override { promise.set_value(std::move(outcome)); }
  std::promise<Result<Json>> promise;
};
}  // namespace

Result<Json> call_command(Registry& registry, std::string command, Json args, std::string window_label,
                          AsyncWork where) {
  auto reply = std::make_shared<PromiseReply>();
  auto future = reply->promise.get_future();
  // Copied before the command is moved into the invocation, as the failure message below still
  // needs it.
  std::string name = command;
  Invocation invocation{std::move(command), std::move(args), std::move(window_label), reply};
  if (!registry.dispatch_command(std::move(invocation), where)) return fail(unknown_command_message(name));
  // Blocks the calling thread until the reply has arrived. Reached only after dispatch returned
  // true, since otherwise nothing would fulfil the promise.
  return future.get();
}

}  // namespace quorvel::app
