/*
 * Declares the desktop object that ties the GTK main loop, the web views and the rest of the
 * program together. One GtkDesktop serves as shell, window host and dialog provider, and owns a
 * WebWindow record for each label. Hooks registered through the on_ methods are stored there, and
 * the C signal callbacks forward into its public handlers. Code on other threads reaches the GTK
 * side through a mutex-guarded task queue: call_on_main appends a task, makes sure an idle
 * callback is scheduled, and blocks until the result arrives.
 */
#pragma once
// Inside the GTK shell: the application object with its windows, web views,
// schemes, bridge and menus. Only the files of this folder include this.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <glib-unix.h>

#include "platform/gtk/desktop.h"
#include "platform/gtk/gio_file_manager.h"
#include "platform/gtk/menu_model.h"
#include "platform/gtk/window_state.h"

namespace quorvel::platform {

// The error call_on_main returns, without queueing anything, once stopped_ is set.
inline constexpr const char* kShellStopped = "the window layer has stopped";
inline constexpr const char* kCloseRequestedEvent = "close-requested";

std::string window_not_found(std::string_view label);

// What a page asks for when it opens a window.
struct WindowSpec {
  std::string label;
  std::string url;  // full app:// address, or about:blank (automation windows)
  std::string title;
  int width = 800, height = 600;
  int min_width = 0, min_height = 0;
  bool resizable = true;
  bool focus = true;
  bool visible = true;
  bool maximized = false;
};

class GtkDesktop;

struct DropState {
  std::vector<std::string> paths;
  bool entered = false;
  bool drop_pending = false;
  int x = 0, y = 0;
  // GLib source ids are greater than zero, so 0 means that no idle callback is pending. The same
  // holds for the timer fields of WebWindow.
  guint leave_idle = 0;
};

// Has no destructor, so erasing a record releases neither the widgets nor the timers it names. A
// pending source whose callback uses the record has to be removed before the record goes.
struct WebWindow {
  GtkDesktop* desktop = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  GtkWidget* box = nullptr;
  GtkWidget* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  GtkAccelGroup* accelerators = nullptr;
  GtkWidget* menu_bar = nullptr;
  // The empty braces set each slot to null, so an entry that was never built can be told from a
  // real widget.
  std::array<GtkWidget*, kMenuHandleCount> menu_items{};

  // The page's state as the bridge sees it: a new document says "ready".
  bool ready = false;
  std::uint64_t document = 0;
  // The transparent comparator lets a lookup take a string_view without building a std::string
  // first.
  std::set<std::string, std::less<>> listening;

  bool minimized = false;
  bool maximized = false;
  bool fullscreen = false;
  WindowGeometry geometry;
  guint save_timer = 0;
  DropState drop;
  // A page that listens for "close-requested" closes its window itself once
  // it has saved what it holds; the window layer waits for it a while.
  bool close_requested = false;
  guint close_timer = 0;
};

class GtkDesktop final : public DesktopShell, public WindowHost, public Dialogs {
 public:
  GtkDesktop(AppContext context, DesktopOptions options, std::unique_ptr<SingleInstance> instance, std::string key);
  ~GtkDesktop() override;
  Status init();

  // DesktopShell
  WindowHost& host() override { return *this; }
  Dialogs& native_dialogs() override { return *this; }
  // Holds one hook only: a second call replaces the first. The other on_ setters work the same
  // way.
  void on_setup(std::function<Status()> hook) override { setup_hook_ = std::move(hook); }
  void on_menu_event(std::function<void(std::string_view)> hook) override { menu_hook_ = std::move(hook); }
  void on_window_event(std::function<void(const std::string&, WindowEvent)> hook) override {
    window_hook_ = std::move(hook);
  }
  void on_command(std::function<void(PageCall)> hook) override { command_hook_ = std::move(hook); }
  void on_updater(std::function<void(PageCall)> hook) override { updater_hook_ = std::move(hook); }
  void on_second_start(std::function<void(const HandOver&)> hook) override { second_start_hook_ = std::move(hook); }
  void set_window_state_file(std::string path) override;
  Result<std::shared_ptr<NativeMenu>> install_menu() override;
  Status open_url(const std::string& url) override;
  // Opens an address on behalf of a window's page: only where the permission table grants that
  // window the opener, within the grant's scope. Every open a page causes goes through here.
  Status open_url_for(const WebWindow& window, const std::string& url);
  void pause(std::chrono::milliseconds duration) override;
  int run() override;

  // WindowHost
  std::vector<std::string> window_labels() override;
  std::shared_ptr<Window> window(std::string_view label) override;
  Status emit_all(std::string_view event, const Json& payload) override;
  Status emit_to(std::string_view label, std::string_view event, const Json& payload) override;
  std::shared_ptr<Channel> channel(const Json& handle, std::string_view key) override;
  Dialogs* dialogs() override { return this; }
  // Hands out the address of an object that gio_file_manager() refers to, so the caller must not
  // delete it.
  FileManager* file_manager() override { return &gio_file_manager(); }

  // Dialogs
  void show_message(const std::string& title, const std::string& text) override;
  Result<std::optional<std::string>> pick_folder(const std::string& title) override;

  // Runs on the main thread, in the order posted; dropped once stopped.
  void post(std::function<void()> task);
  template <class T>
  Result<T> call_on_main(std::function<Result<T>()> fn);
  // Compares with main_thread_; a default-constructed id matches no running thread, so this is
  // false everywhere until that field is set.
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

  WebWindow* find(std::string_view label);
  Result<WebWindow*> create_window(const WindowSpec& spec);
  void deliver(WebWindow& window, std::string text);
  void emit_now(const std::string* target, const std::string& event, const Json& payload);
  void relabel_menus(MenuLanguage language);
  void quit_all();
  void restart();

  const AppContext& context() const { return context_; }
  const DesktopOptions& options() const { return options_; }
  std::function<void(std::string_view)>& menu_hook() { return menu_hook_; }

  // Signal handlers (the C callbacks forward here).
  void run_setup();
  void second_start();
  void page_request(WebWindow& window, std::string text, WebKitScriptMessageReply* reply, JSCContext* js);
  void window_destroyed(WebWindow* window);
  void web_process_terminated(WebWindow& window);
  bool close_request(WebWindow& window);
  void remember_geometry(WebWindow& window);
  void save_window_state(WebWindow& window);
  void build_menu_bar(WebWindow& window);
  void handle_menu_entry(WebWindow& window, const MenuEntry& entry);
  // In WebKit's decide-policy signal, true means the decision is handled here and false lets the
  // default handling go on.
  bool decide_policy(WebWindow& window, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  bool script_dialog(WebWindow& window, WebKitScriptDialog* dialog);
  void drop_event(WebWindow& window, const char* event, const Json& payload);
  WebKitWebView* automation_view();

  // Schemes.
  void serve_app(WebKitURISchemeRequest* request);
  void serve_asset(WebKitURISchemeRequest* request);

 private:
  void drain();
  // Static so that it fits GLib's plain C callback type. The pointer passed in is a GtkDesktop*,
  // and must be cast back to exactly that: with several base classes, a cast straight to one of
  // them could give a wrong address.
  static gboolean drain_callback(gpointer self);
  // The answer goes through done instead of a return value, so it can be given after this call has
  // returned, for instance once a dialog closes.
  void handle_window_request(WebWindow& caller, const Json& body, std::function<void(Result<Json>)> done);
  void handle_dialog_request(WebWindow& caller, const Json& body, std::function<void(Result<Json>)> done);
  Result<Json> handle_test_request(WebWindow& caller, const Json& body);
  // The outer Result carries a failure, while an empty optional inside it reports that there is no
  // folder without making that an error.
  void choose_folder(GtkWindow* parent, const std::string& title,
                     std::function<void(Result<std::optional<std::string>>)> done);
  Status build_content_filter();
  void set_preferred_languages();

  AppContext context_;
  DesktopOptions options_;
  std::unique_ptr<SingleInstance> instance_;
  std::string key_;
  std::thread::id main_thread_;

  WebKitWebsiteDataManager* data_manager_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  WebKitUserContentFilter* content_filter_ = nullptr;
  GMainLoop* loop_ = nullptr;
  guint instance_watch_ = 0;
  int exit_code_ = 0;
  bool restarting_ = false;
  bool quitting_ = false;
  bool automation_view_given_ = false;
  int automation_windows_ = 0;

  // Owned through pointers, so a WebWindow keeps its address while other windows come and go. That
  // address dies with its entry.
  std::map<std::string, std::unique_ptr<WebWindow>, std::less<>> windows_;
  std::unique_ptr<WindowStateFile> window_state_;
  bool menu_installed_ = false;
  MenuLanguage menu_language_ = MenuLanguage::japanese;
  // Kept as a label, not a pointer, so it can't dangle if the window is destroyed meanwhile.
  std::optional<std::string> dispatching_window_;
  std::uint64_t dispatching_document_ = 0;

  std::function<Status()> setup_hook_;
  std::function<void(std::string_view)> menu_hook_;
  std::function<void(const std::string&, WindowEvent)> window_hook_;
  std::function<void(PageCall)> command_hook_;
  std::function<void(PageCall)> updater_hook_;
  std::function<void(const HandOver&)> second_start_hook_;

  // Guards queue_, scheduled_ and stopped_, which threads other than the main one touch through
  // call_on_main.
  std::mutex queue_mutex_;
  std::deque<std::function<void()>> queue_;
  bool scheduled_ = false;
  bool stopped_ = false;
};

// Must not be called from another thread while holding a lock that the main thread needs to reach
// the task, since both would then wait forever.
template <class T>
Result<T> GtkDesktop::call_on_main(std::function<Result<T>()> fn) {
  // Queueing from the main thread would block the very loop that has to run the task, so fn runs
  // directly.
  if (on_main_thread()) return fn();
  // Shared because std::function needs a copyable callable and a std::promise can only be moved.
  auto promise = std::make_shared<std::promise<Result<T>>>();
  auto future = promise->get_future();
  {
    std::lock_guard lock(queue_mutex_);
    // Tested under the same lock as the push, so the flag can't change between the two.
    if (stopped_) return fail(kShellStopped);
    queue_.push_back([promise, fn = std::move(fn)]() { promise->set_value(fn()); });
    // One pending callback is enough for the whole queue. If two workers call before the loop
    // runs, the first sets the flag and adds the source, and the second only appends its task.
    if (!scheduled_) {
      scheduled_ = true;
      // Adding a source is allowed from any thread. The default priority puts it ahead of ordinary
      // idle work and GTK's redraws, so the waiting caller isn't held up by them.
      g_idle_add_full(G_PRIORITY_DEFAULT, drain_callback, this, nullptr);
    }
  }
  // Waits after the lock is released; holding it here would keep the main thread from taking the
  // task off the queue.
  return future.get();
}

// A message dialog, shown without waiting; `done` gets the response.
GtkWidget* message_dialog(GtkWindow* parent, GtkMessageType type, GtkButtonsType buttons, const std::string& title,
                          const std::string& text, std::function<void(gint)> done);

// C callbacks of the other files.
void connect_drop_signals(WebWindow& window);
void install_schemes(GtkDesktop& desktop, WebKitWebContext* context);
std::string asset_content_type(std::string_view path);

}  // namespace quorvel::platform
