#pragma once
// The single door from the pages into the back end: `dispatch_command` looks a
// name up exactly, decodes the arguments by their camelCase keys, and runs the
// handler — a sync one on the delivering (main) thread, an async one on the
// blocking pool — and sends back its reply or its one failure string.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/command_table.h"
#include "app/state_store.h"
#include "core/blocking_pool.h"
#include "core/json.h"
#include "core/paths.h"
#include "core/result.h"
#include "platform/window_host.h"

namespace quorvel::app {

// Where a command's answer goes. Called exactly once per handled invocation.
class Reply {
 public:
  virtual ~Reply() = default;
  virtual void send(Result<Json> outcome) = 0;
};

struct Invocation {
  std::string command;
  Json args = Json::object();
  std::string window_label;
  std::shared_ptr<Reply> reply;
};

// What every handler can reach: the window layer, managed state, the pool.
struct Services {
  platform::WindowHost* host = nullptr;
  StateStore* states = nullptr;
  BlockingPool* pool = nullptr;
};

// The not-found failure the shell answers for a name that is not registered.
std::string unknown_command_message(std::string_view name);

// The deepest nesting of arrays and objects an argument may have. The deepest
// the pages send is an export item's Nikon settings (items, item, record,
// develop, nikon: five levels); anything far deeper is no argument of ours,
// and copying it would recurse once per level until the stack runs out.
inline constexpr std::size_t kMaxArgumentNesting = 32;

namespace detail {
template <class T> struct ArgDecoder;
}

class CommandContext {
 public:
  CommandContext(const Invocation& invocation, const Services& services)
      : invocation_(invocation), services_(services) {}

  std::string_view command() const { return invocation_.command; }
  const std::string& window_label() const { return invocation_.window_label; }
  const Services& services() const { return services_; }
  platform::WindowHost& host() const { return *services_.host; }

  // A required argument; missing, of the wrong JSON type or nested too deeply
  // is an argument failure.
  template <class T>
  Result<T> arg(std::string_view key) const {
    const Json* value = QV_TRY(find_checked(key));
    if (!value) return argument_failure(key, "missing required key");
    return detail::ArgDecoder<T>::decode(*this, key, *value);
  }
  // Missing or null reads as none.
  template <class T>
  Result<std::optional<T>> optional_arg(std::string_view key) const {
    const Json* value = QV_TRY(find_checked(key));
    if (!value || value->is_null()) return std::optional<T>{};
    auto decoded = detail::ArgDecoder<T>::decode(*this, key, *value);
    if (!decoded) return std::move(decoded).failure();
    return std::optional<T>(std::move(*decoded));
  }
  Result<std::shared_ptr<platform::Channel>> channel(std::string_view key) const;

  template <class T>
  Result<std::shared_ptr<T>> state(std::string_view type_name) const {
    auto found = services_.states ? services_.states->find<T>() : nullptr;
    if (!found) return state_failure(type_name);
    return found;
  }

  Failure argument_failure(std::string_view key, std::string_view reason) const;
  Failure state_failure(std::string_view type_name) const;

 private:
  const Json* find(std::string_view key) const;
  // The argument (null when missing), refused when it nests too deeply.
  Result<const Json*> find_checked(std::string_view key) const;
  const Invocation& invocation_;
  const Services& services_;
};

// Where an async command's work runs: on the pool, so that the caller (the
// window's thread) goes on at once, or on the calling thread, for a caller
// that waits for the reply anyway (orbisk-call: a hop to a pool thread and
// back for every command would only add to each one).
enum class AsyncWork { on_pool, on_calling_thread };

// A handler decodes its arguments and state (no side effects) and returns the
// work to run; the registry runs that work on the right thread.
using Work = std::function<Result<Json>()>;
using Handler = std::function<Result<Work>(CommandContext&)>;

class Registry {
 public:
  explicit Registry(Services services);

  // The name must be in the command table; its kind comes from there.
  void add(std::string_view name, Handler handler);
  bool is_registered(std::string_view name) const;
  std::vector<std::string> registered_names() const;

  // Returns false only for a name that is not registered (nothing runs then).
  bool dispatch_command(Invocation invocation, AsyncWork where = AsyncWork::on_pool);

  const Services& services() const { return services_; }

 private:
  struct Entry {
    const CommandInfo* info;
    Handler handler;
  };
  Services services_;
  std::map<std::string, Entry, std::less<>> entries_;
};

// Runs one invocation to its reply and returns it (orbisk-call, tests): async
// commands are awaited.
Result<Json> call_command(Registry& registry, std::string command, Json args,
                          std::string window_label = "main", AsyncWork where = AsyncWork::on_pool);

namespace detail {

std::string json_type_name(const Json& value);

template <>
struct ArgDecoder<Json> {
  static Result<Json> decode(const CommandContext&, std::string_view, const Json& v) { return v; }
};
template <>
struct ArgDecoder<std::string> {
  static Result<std::string> decode(const CommandContext& c, std::string_view key, const Json& v) {
    if (!v.is_string()) return c.argument_failure(key, "expected a string, found " + json_type_name(v));
    // Text arguments are paths or plain names; none may hold a NUL.
    if (paths::has_nul(v.get_ref<const std::string&>())) return c.argument_failure(key, paths::kNulInPath);
    return v.get<std::string>();
  }
};
template <>
struct ArgDecoder<bool> {
  static Result<bool> decode(const CommandContext& c, std::string_view key, const Json& v) {
    if (!v.is_boolean()) return c.argument_failure(key, "expected a boolean, found " + json_type_name(v));
    return v.get<bool>();
  }
};
template <>
struct ArgDecoder<std::uint64_t> {
  static Result<std::uint64_t> decode(const CommandContext& c, std::string_view key, const Json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return c.argument_failure(key, "expected an unsigned integer, found " + json_type_name(v));
  }
};
template <>
struct ArgDecoder<std::int64_t> {
  static Result<std::int64_t> decode(const CommandContext& c, std::string_view key, const Json& v) {
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
      return static_cast<std::int64_t>(v.get<std::uint64_t>());
    return c.argument_failure(key, "expected an integer, found " + json_type_name(v));
  }
};
template <>
struct ArgDecoder<double> {
  static Result<double> decode(const CommandContext& c, std::string_view key, const Json& v) {
    if (!v.is_number()) return c.argument_failure(key, "expected a number, found " + json_type_name(v));
    return v.get<double>();
  }
};
template <class T>
struct ArgDecoder<std::vector<T>> {
  static Result<std::vector<T>> decode(const CommandContext& c, std::string_view key, const Json& v) {
    if (!v.is_array()) return c.argument_failure(key, "expected an array, found " + json_type_name(v));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& item : v) {
      auto decoded = ArgDecoder<T>::decode(c, key, item);
      if (!decoded) return std::move(decoded).failure();
      out.push_back(std::move(*decoded));
    }
    return out;
  }
};

}  // namespace detail

}  // namespace quorvel::app
