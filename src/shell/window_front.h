#pragma once
// Bringing an open window to the front for the user, even when the window
// manager would rather only flash it.

#include <chrono>
#include <functional>
#include <string_view>

#include "core/result.h"
#include "platform/window_host.h"

namespace quorvel::shell {

// False when no window has the label (nothing is asked of the window layer then).
// Otherwise restores, shows and focuses it, keeps it on top for a moment, then
// asks for the user's attention; replies true.
Result<bool> bring_window_to_front(platform::WindowHost& host, std::string_view label);

// The moment the window stays on top. A plain sleep by default, on the calling
// (main) thread; the desktop shell replaces it with a wait that keeps its event
// loop turning, and tests with one that only records the pause.
using FrontPause = std::function<void(std::chrono::milliseconds)>;
void set_front_pause(FrontPause pause);
inline constexpr std::chrono::milliseconds kOnTopPause{120};

}  // namespace quorvel::shell
