#pragma once
// The desktop program's window layer on GTK 3 + WebKitGTK, seen through plain
// C++: the start-up code builds the shell from the application context, installs
// its hooks and runs the event loop. Nothing here exposes a toolkit type.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "platform/gtk/app_definition.h"
#include "platform/gtk/single_instance.h"
#include "platform/window_host.h"

namespace quorvel::platform {

struct DesktopOptions {
  // Lets WebKitWebDriver drive the program: every web view is built under
  // automation, and test-only settings are honoured.
  bool automation = false;
  // The program's own arguments, for a restart.
  std::vector<std::string> argv;
  // Persistent web data (localStorage, ...) and the web cache.
  std::string web_data_dir;
  std::string web_cache_dir;
  // Automation only: the folder chooser answers with this folder at once.
  std::string test_pick_folder;
};

// One command call from a page, with the calling window's label taken from
// the web view it came from. `reply` may be called from any thread, once.
struct PageCall {
  std::string command;
  Json args;
  std::string window_label;
  std::function<void(Result<Json>)> reply;
};

enum class WindowEvent { destroyed, web_process_terminated };

class DesktopShell {
 public:
  virtual ~DesktopShell() = default;

  // Initialises the toolkit (fails without a display) and the shared web
  // context. `instance` is this process's single-instance lock, if any.
  static Result<std::unique_ptr<DesktopShell>> create(AppContext context, DesktopOptions options,
                                                      std::unique_ptr<SingleInstance> instance);

  virtual WindowHost& host() = 0;
  virtual Dialogs& native_dialogs() = 0;

  // Hooks, installed before run().
  virtual void on_setup(std::function<Status()> hook) = 0;
  virtual void on_menu_event(std::function<void(std::string_view identifier)> hook) = 0;
  virtual void on_window_event(std::function<void(const std::string& label, WindowEvent event)> hook) = 0;
  virtual void on_command(std::function<void(PageCall call)> hook) = 0;
  virtual void on_second_start(std::function<void(const HandOver& hand_over)> hook) = 0;
  // The updater's page requests ("check", "download", "install", "close" as the
  // call's command); a shell without an updater refuses them.
  virtual void on_updater(std::function<void(PageCall call)> hook) { (void)hook; }

  // Facilities the setup hook sets up.
  virtual void set_window_state_file(std::string path) = 0;
  // Builds the menu bar of every window in Japanese; its handles relabel all.
  virtual Result<std::shared_ptr<NativeMenu>> install_menu() = 0;
  // Opens an address with the system's handler.
  virtual Status open_url(const std::string& url) = 0;
  // A pause that keeps the event loop turning when called on the main thread
  // (a timer in a nested loop); a plain sleep elsewhere.
  virtual void pause(std::chrono::milliseconds duration) = 0;

  // Runs the setup hook inside the loop, opens the windows of the definition
  // and runs the loop until the program ends; returns the exit code. A setup
  // failure is reported as fatal and ends the start with code 1.
  virtual int run() = 0;
};

}  // namespace quorvel::platform
