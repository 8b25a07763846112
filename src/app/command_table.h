#pragma once
// Every command name of the system with its kind, owner and write permit. The
// registry refuses to register a name that is not here, and a test checks that
// each registered handler agrees with its row.

#include <array>
#include <optional>
#include <string_view>

namespace quorvel::app {

enum class CommandKind { sync, async };
enum class WritePermit { none, taken, taken_while_preparing };

struct CommandInfo {
  std::string_view name;
  std::string_view owner;  // subsystem: shell, browser, records, pipeline, analysis, nikon
  CommandKind kind;
  WritePermit permit;
};

inline constexpr std::size_t kCommandCount = 58;
const std::array<CommandInfo, kCommandCount>& command_table();
// Exact, case-sensitive lookup; names outside 9..28 bytes are never compared.
const CommandInfo* find_command_info(std::string_view name);

}  // namespace quorvel::app
