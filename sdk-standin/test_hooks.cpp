/*
 * Turns environment variables into test settings, and logs calls and forces statuses on them.
 * load_from_environment resets the object, then reads the variables one after another and returns
 * false at the first malformed one, keeping what it had stored so far. A variable that is set but
 * empty counts as unset. on_call works on the rules parsed there and counts matches inside them,
 * so loading again also restarts the counts.
 */
#include "test_hooks.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace nkstandin {
namespace {

// Empty parts are kept: "a,,b" gives three parts and an empty text gives one. A trailing comma
// therefore yields an empty item, which the lists below refuse. The parts point into the given
// text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char by) {
  std::vector<std::string_view> parts;
  while (true) {
    std::size_t cut = text.find(by);
    parts.push_back(text.substr(0, cut));
    if (cut == std::string_view::npos) return parts;
    text.remove_prefix(cut + 1);
  }
}

// Base 0 takes decimal, 0x hex and octal with a leading zero, so "010" is 8. The view is copied
// because strtoll needs a terminating null, and errno is cleared first because strtoll sets it
// only on failure.
std::optional<long long> parse_integer(std::string_view text) {
  std::string s(text);
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(s.c_str(), &end, 0);
  if (errno || *end) return std::nullopt;
  return v;
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  auto v = parse_integer(text);
  if (!v || *v < 0 || *v > 0xFFFFFFFFLL) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

// Statuses may be given signed or unsigned ("-1" or "4294967295").
std::optional<std::int32_t> parse_status(std::string_view text) {
  auto v = parse_integer(text);
  if (!v || *v < -0x80000000LL || *v > 0xFFFFFFFFLL) return std::nullopt;
  // Going through unsigned maps both spellings to the same bits: -1 and 4294967295 each become
  // 0xFFFFFFFF, which is -1 as a status.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(*v));
}

std::optional<double> parse_double(std::string_view text) {
  std::string s(text);
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  if (*end) return std::nullopt;
  return v;
}

const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

}  // namespace

bool TestHooks::load_from_environment() {
  *this = TestHooks();
  if (const char* v = env("NKSDK_STANDIN_LOG")) log_path_ = v;

  if (const char* v = env("NKSDK_STANDIN_FORCE_STATUS")) {
    for (std::string_view item : split(v, ',')) {
      auto assign = split(item, '=');
      if (assign.size() != 2) return false;
      Forced f{};
      std::string_view key = assign[0];
      // The occurrence is cut off before the id is looked for. "272/5@2=-1" gives occurrence 2,
      // then selector 272 and id 5, with status -1. "@0" is refused because 0 stands for every
      // matching call.
      if (std::size_t at = key.find('@'); at != std::string_view::npos) {
        auto n = parse_u32(key.substr(at + 1));
        if (!n || *n == 0) return false;
        f.occurrence = *n;
        key = key.substr(0, at);
      }
      auto parts = split(key, '/');
      if (parts.size() > 2) return false;
      auto sel = parse_u32(parts[0]);
      auto status = parse_status(assign[1]);
      if (!sel || !status) return false;
      f.selector = *sel;
      f.status = *status;
      if (parts.size() == 2) {
        auto id = parse_u32(parts[1]);
        if (!id) return false;
        f.id = *id;
      }
      forced_.push_back(f);
    }
  }

  if (const char* v = env("NKSDK_STANDIN_CAPS")) {
    // A malformed value would look the same as an unset hook, so it has to fail here.
    capabilities = parse_u32(v);
    if (!capabilities) return false;
  }

  if (const char* v = env("NKSDK_STANDIN_AUTO_WB")) {
    auto parts = split(v, ',');
    if (parts.size() != 2) return false;
    auto kelvin = parse_status(parts[0]);
    auto tint = parse_double(parts[1]);
    if (!kelvin || !tint) return false;
    auto_temperature = *kelvin;
    auto_tint = *tint;
  }

  if (const char* v = env("NKSDK_STANDIN_IMAGE_INFO")) {
    // Fields not listed stay empty, and a field given twice keeps its last value.
    for (std::string_view item : split(v, ',')) {
      auto assign = split(item, '=');
      if (assign.size() != 2) return false;
      auto value = parse_u32(assign[1]);
      if (!value) return false;
      if (assign[0] == "width") image_info.width = value;
      else if (assign[0] == "height") image_info.height = value;
      else if (assign[0] == "bytes") image_info.bytes_per_sample = value;
      else if (assign[0] == "format") image_info.colour_format = value;
      else return false;
    }
  }

  if (const char* v = env("NKSDK_STANDIN_FULL_SIZE")) {
    auto parts = split(v, 'x');
    if (parts.size() != 2) return false;
    full_width = parse_u32(parts[0]);
    full_height = parse_u32(parts[1]);
    if (!full_width || !full_height || *full_width == 0 || *full_height == 0) return false;
  }

  if (const char* v = env("NKSDK_STANDIN_PRODUCED_DELTA")) {
    auto delta = parse_integer(v);
    if (!delta) return false;
    produced_delta = *delta;
  }

  if (const char* v = env("NKSDK_STANDIN_BARRIER")) {
    // Exactly two parts are required, so the folder's path cannot contain a comma.
    auto parts = split(v, ',');
    if (parts.size() != 2 || parts[0].empty()) return false;
    auto count = parse_u32(parts[1]);
    if (!count || *count == 0) return false;
    barrier_dir = std::string(parts[0]);
    barrier_count = *count;
  }
  return true;
}

// A call that is given a forced status is logged like the others, since logging comes first.
std::optional<std::int32_t> TestHooks::on_call(std::uint32_t selector, std::optional<std::uint32_t> id) {
  if (!log_path_.empty()) {
    std::string line = std::to_string(selector);
    if (id) line += "/" + std::to_string(*id);
    line += '\n';
    // Opened afresh for each call and in append mode, so several processes can add lines to one
    // log. A log that cannot be opened is ignored and does not change the call's result.
    int fd = ::open(log_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      (void)!::write(fd, line.data(), line.size());
      ::close(fd);
    }
  }
  for (Forced& f : forced_) {
    // A rule without an id matches the selector with whatever id; a rule with one does not match a
    // call that has none.
    if (f.selector != selector || (f.id && f.id != id)) continue;
    // Matches count even when the rule does not fire, but a firing rule ends the search, so later
    // rules do not count that call. With "24@1=5,24@1=6" the first call gets 5; on the second the
    // first rule has seen two and passes, and the second rule sees its first and gives 6.
    ++f.seen;
    if (f.occurrence == 0 || f.occurrence == f.seen) return f.status;
  }
  return std::nullopt;
}

}  // namespace nkstandin
