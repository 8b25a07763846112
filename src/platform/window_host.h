#pragma once
// What the back end needs of the window layer, as plain C++. The GTK shell and
// the headless host (orbisk-call, tests) both implement it; nothing above this
// folder sees a toolkit type.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/guarded.h"
#include "core/json.h"
#include "core/result.h"
#include "platform/file_manager.h"

namespace quorvel::platform {

// A per-call channel a page passed as an argument (`onProgress`, `onInitial`).
// Messages arrive at the page in the order they were sent.
class Channel {
 public:
  virtual ~Channel() = default;
  virtual void send(const Json& message) = 0;
};

// One open web-view window.
class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  virtual Result<bool> is_minimized() = 0;
  virtual Status unminimize() = 0;
  virtual Status show() = 0;
  virtual Status set_focus() = 0;
  virtual Status set_always_on_top(bool on_top) = 0;
  // Flashes the window until it comes to the foreground; nothing when it is active.
  virtual Status request_attention_critical() = 0;
};

// Native dialogs that the back end opens itself (not the page's own).
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // An information message with one OK button and no parent window; returns at
  // once, without waiting for the dialog to be closed.
  virtual void show_message(const std::string& title, const std::string& text) = 0;
  // The folder chooser: the chosen folder, or none when the user cancelled.
  // Blocks the calling thread, which must not be the main thread.
  virtual Result<std::optional<std::string>> pick_folder(const std::string& title) = 0;
};

// The native menu's labels come in two languages; the menu starts in Japanese.
enum class MenuLanguage { japanese, english };

// English exactly for "en"; any other text (also "EN", "en-US", "") is Japanese.
inline MenuLanguage menu_language_from(std::string_view language) {
  return language == "en" ? MenuLanguage::english : MenuLanguage::japanese;
}

class NativeMenu {
 public:
  virtual ~NativeMenu() = default;
  // Relabels every entry of every window's menu bar, in the fixed handle
  // order; an entry that cannot be relabelled keeps its label.
  virtual void relabel(MenuLanguage language) = 0;
};

// The managed state of the menu's handles; its lock serialises relabelling.
struct MenuHandles {
  Guarded<std::shared_ptr<NativeMenu>> menu;
};

class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // Labels of all open web-view windows, in no defined order.
  virtual std::vector<std::string> window_labels() = 0;
  // The open web-view window with this label, or null.
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  virtual Status emit_all(std::string_view event, const Json& payload) = 0;
  virtual Status emit_to(std::string_view label, std::string_view event, const Json& payload) = 0;
  // The channel a page passed under `key`, or null when `handle` is not one.
  virtual std::shared_ptr<Channel> channel(const Json& handle, std::string_view key) = 0;
  // The native dialogs, or null where there are none (the headless host).
  virtual Dialogs* dialogs() { return nullptr; }
  // The trash and reveal facilities, or null where there are none.
  virtual FileManager* file_manager() { return nullptr; }
};

}  // namespace quorvel::platform
