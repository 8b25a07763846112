#pragma once
// The desktop program's start: `run_app` builds the window layer and the
// command registry, installs the hooks and runs the event loop; `setup_app` is
// the one-time setup hook; `focus_main_window` answers a second start.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/state_store.h"
#include "core/result.h"
#include "platform/window_host.h"

namespace quorvel::app {

inline constexpr const char* kReportProblemPath = "/report.php?from=app";
inline constexpr const char* kReportFailed = "報告フォームを開けませんでした。";

// What the setup hook needs of the window layer.
class SetupHost {
 public:
  virtual ~SetupHost() = default;
  virtual void show_message(const std::string& title, const std::string& text) = 0;
  virtual Result<std::shared_ptr<platform::NativeMenu>> install_menu() = 0;
  virtual void set_window_state_file(std::string path) = 0;
};

// In order: the folders, the cache location (with a pending move) and cache
// root, the cache dialog, the menu in Japanese (then `MenuHandles`), the
// managed states and folders. A failure ends the start.
Status setup_app(SetupHost& host, StateStore& states);

// Shows, restores and focuses window `main`; nothing when it does not exist.
void focus_main_window(platform::WindowHost& host);

// The menu's own entries: events for the front end, or the problem report.
void handle_menu_event(std::string_view identifier, platform::WindowHost& host,
                       const std::function<Status(const std::string&)>& open_url, const std::string& site);

// The program's entry; does not return (the process ends with the loop's code).
[[noreturn]] void run_app(int argc, char** argv);

}  // namespace quorvel::app
