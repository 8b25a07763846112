#include "platform/gtk/gtk_desktop.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "core/paths.h"
#include "core/program_file.h"
#include "platform/gtk/invocation_key.h"
#include "platform/gtk/page_protocol.h"
#include "platform/gtk/web_languages.h"
#include "platform/gtk/web_painting.h"

namespace quorvel::platform {

std::string window_not_found(std::string_view label) { return "window not found: " + std::string(label); }

namespace {

constexpr const char* kFilterIdentifier = "orbisk-local-only";
// Pages load nothing from the network or the disk except through the program's
// own schemes.
constexpr const char* kLocalOnlyRules = R"([
  {"trigger": {"url-filter": "^https?:"}, "action": {"type": "block"}},
  {"trigger": {"url-filter": "^wss?:"}, "action": {"type": "block"}},
  {"trigger": {"url-filter": "^ftps?:"}, "action": {"type": "block"}},
  {"trigger": {"url-filter": "^file:"}, "action": {"type": "block"}}
])";
constexpr guint kSaveDelayMs = 500;

// ---- the Window and Channel interfaces over the GTK windows -----------------------------

class GtkWindowRef : public Window {
 public:
  GtkWindowRef(GtkDesktop* desktop, std::string label) : desktop_(desktop), label_(std::move(label)) {}
  std::string label() const override { return label_; }

  Result<bool> is_minimized() override {
    return on<bool>([](WebWindow& w) -> Result<bool> { return w.minimized; });
  }
  Status unminimize() override {
    return done([](WebWindow& w) { gtk_window_deiconify(GTK_WINDOW(w.window)); });
  }
  Status show() override {
    return done([](WebWindow& w) { gtk_widget_show(w.window); });
  }
  Status set_focus() override {
    return done([](WebWindow& w) { gtk_window_present_with_time(GTK_WINDOW(w.window), GDK_CURRENT_TIME); });
  }
  Status set_always_on_top(bool on_top) override {
    return done([on_top](WebWindow& w) { gtk_window_set_keep_above(GTK_WINDOW(w.window), on_top); });
  }
  Status request_attention_critical() override {
    return done([](WebWindow& w) {
      if (!gtk_window_is_active(GTK_WINDOW(w.window))) gtk_window_set_urgency_hint(GTK_WINDOW(w.window), TRUE);
    });
  }

 private:
  template <class T, class F>
  Result<T> on(F fn) {
    return desktop_->call_on_main<T>([desktop = desktop_, label = label_, fn]() -> Result<T> {
      WebWindow* w = desktop->find(label);
      if (!w) return fail(window_not_found(label));
      return fn(*w);
    });
  }
  template <class F>
  Status done(F fn) {
    auto r = on<bool>([fn](WebWindow& w) -> Result<bool> {
      fn(w);
      return true;
    });
    if (!r) return std::move(r).failure();
    return {};
  }
  GtkDesktop* desktop_;
  std::string label_;
};

class PageChannel : public Channel {
 public:
  PageChannel(GtkDesktop* desktop, std::string label, std::uint64_t document, std::uint64_t id)
      : desktop_(desktop), label_(std::move(label)), document_(document), id_(id) {}
  void send(const Json& message) override {
    desktop_->post([desktop = desktop_, label = label_, document = document_,
                    text = channel_message(id_, message)]() mutable {
      WebWindow* w = desktop->find(label);
      // Messages for a page that has gone (closed or reloaded) are dropped.
      if (w && w->document == document) desktop->deliver(*w, std::move(text));
    });
  }

 private:
  GtkDesktop* desktop_;
  std::string label_;
  std::uint64_t document_;
  std::uint64_t id_;
};

// ---- C callbacks ------------------------------------------------------------------------

WebWindow* as_window(gpointer data) { return static_cast<WebWindow*>(data); }

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  WebWindow& w = *as_window(data);
  std::string text;
  if (jsc_value_is_string(value)) {
    char* raw = jsc_value_to_string(value);
    text = raw ? raw : "";
    g_free(raw);
  }
  w.desktop->page_request(w, std::move(text), reply, jsc_value_get_context(value));
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // Until the new document says it is ready, messages for the page wait.
  if (event == WEBKIT_LOAD_STARTED) as_window(data)->ready = false;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  WebWindow& w = *as_window(data);
  return w.desktop->decide_policy(w, decision, type);
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_view_close(WebKitWebView*, gpointer data) {
  WebWindow& w = *as_window(data);
  // Only a driving session may close windows this way (its "close window").
  if (w.desktop->options().automation) gtk_widget_destroy(w.window);
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  WebWindow& w = *as_window(data);
  return w.desktop->script_dialog(w, dialog);
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  WebWindow& w = *as_window(data);
  w.desktop->web_process_terminated(w);
}

void on_destroy(GtkWidget*, gpointer data) {
  WebWindow* w = as_window(data);
  w->desktop->window_destroyed(w);
}

gboolean save_later(gpointer data) {
  WebWindow& w = *as_window(data);
  w.save_timer = 0;
  w.desktop->save_window_state(w);
  return G_SOURCE_REMOVE;
}

gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  WebWindow& w = *as_window(data);
  w.desktop->remember_geometry(w);
  if (w.save_timer) g_source_remove(w.save_timer);
  w.save_timer = g_timeout_add(kSaveDelayMs, save_later, &w);
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  WebWindow& w = *as_window(data);
  w.minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  w.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  w.fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  w.geometry.maximized = w.maximized;
  if (w.save_timer) g_source_remove(w.save_timer);
  w.save_timer = g_timeout_add(kSaveDelayMs, save_later, &w);
  return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  WebWindow& w = *as_window(data);
  return w.desktop->close_request(w);
}

gboolean on_focus_in(GtkWidget* widget, GdkEvent*, gpointer) {
  gtk_window_set_urgency_hint(GTK_WINDOW(widget), FALSE);
  return FALSE;
}

void on_filter_saved(GObject* store, GAsyncResult* result, gpointer data) {
  auto* out = static_cast<std::pair<WebKitUserContentFilter*, std::string>*>(data);
  GError* error = nullptr;
  out->first = webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
  if (error) {
    out->second = error->message;
    g_error_free(error);
  }
  if (!out->first && out->second.empty()) out->second = "no filter came back";
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<GtkDesktop*>(data)->automation_view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  // The driver's browserName must equal this name.
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "orbisk");
  webkit_application_info_set_version(info, 0, 3, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

struct ChooserDone {
  std::function<void(Result<std::optional<std::string>>)> done;
};

void on_chooser_response(GtkNativeDialog* native, gint response, gpointer data) {
  auto* state = static_cast<ChooserDone*>(data);
  std::optional<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native))) {
      chosen = name;
      g_free(name);
    }
  }
  g_object_unref(native);
  state->done(std::move(chosen));
  delete state;
}

}  // namespace

namespace {
struct MessageDone {
  std::function<void(gint)> done;
};

void on_dialog_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* state = static_cast<MessageDone*>(data);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (state->done) state->done(response);
  delete state;
}
}  // namespace

GtkWidget* message_dialog(GtkWindow* parent, GtkMessageType type, GtkButtonsType buttons, const std::string& title,
                          const std::string& text, std::function<void(gint)> done) {
  GtkWidget* dialog = gtk_message_dialog_new(parent, parent ? GTK_DIALOG_MODAL : GtkDialogFlags(0), type, buttons,
                                             "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), new MessageDone{std::move(done)});
  gtk_widget_show(dialog);
  return dialog;
}

// ---- construction -----------------------------------------------------------------------

Result<std::unique_ptr<DesktopShell>> DesktopShell::create(AppContext context, DesktopOptions options,
                                                          std::unique_ptr<SingleInstance> instance) {
  g_set_prgname("orbisk");
  g_set_application_name(context.definition.product_name.c_str());
  choose_web_painting();
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  // The pages are dark; the window's own GTK parts (the menu bar, the folder chooser, message
  // dialogs) take the dark variant of the theme to match them.
  if (GtkSettings* settings = gtk_settings_get_default())
    g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
  auto key = QV_TRY(new_invocation_key());
  auto desktop = std::make_unique<GtkDesktop>(std::move(context), std::move(options), std::move(instance),
                                              std::move(key));
  QV_CHECK(desktop->init());
  return std::unique_ptr<DesktopShell>(std::move(desktop));
}

GtkDesktop::GtkDesktop(AppContext context, DesktopOptions options, std::unique_ptr<SingleInstance> instance,
                       std::string key)
    : context_(std::move(context)),
      options_(std::move(options)),
      instance_(std::move(instance)),
      key_(std::move(key)),
      main_thread_(std::this_thread::get_id()) {}

GtkDesktop::~GtkDesktop() {
  if (content_filter_) webkit_user_content_filter_unref(content_filter_);
  if (web_context_) g_object_unref(web_context_);
  if (data_manager_) g_object_unref(data_manager_);
  if (loop_) g_main_loop_unref(loop_);
}

Status GtkDesktop::init() {
  if (context_.default_window_icon_png) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    const auto& png = *context_.default_window_icon_png;
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_default_icon(icon);
    }
    g_object_unref(loader);
  }

  data_manager_ = webkit_website_data_manager_new("base-data-directory", options_.web_data_dir.c_str(),
                                                  "base-cache-directory", options_.web_cache_dir.c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(data_manager_);
  install_schemes(*this, web_context_);
  set_preferred_languages();
  if (options_.automation)
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
  QV_CHECK(build_content_filter());
  loop_ = g_main_loop_new(nullptr, FALSE);
  return {};
}

void GtkDesktop::set_preferred_languages() {
  std::vector<std::string> names;
  for (const gchar* const* name = g_get_language_names(); *name; ++name) names.emplace_back(*name);
  std::vector<std::string> tags = web_language_tags(names);
  if (tags.empty()) return;
  std::vector<const gchar*> list;
  for (const std::string& tag : tags) list.push_back(tag.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_preferred_languages(web_context_, list.data());
}

Status GtkDesktop::build_content_filter() {
  std::string folder = paths::join(options_.web_cache_dir, "content-filters");
  WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(folder.c_str());
  GBytes* rules = g_bytes_new_static(kLocalOnlyRules, std::char_traits<char>::length(kLocalOnlyRules));
  std::pair<WebKitUserContentFilter*, std::string> outcome{nullptr, ""};
  webkit_user_content_filter_store_save(store, kFilterIdentifier, rules, nullptr, on_filter_saved, &outcome);
  while (!outcome.first && outcome.second.empty()) g_main_context_iteration(nullptr, TRUE);
  g_bytes_unref(rules);
  g_object_unref(store);
  if (!outcome.first) return fail("cannot build the web views' content filter: " + outcome.second);
  content_filter_ = outcome.first;
  return {};
}

// ---- the main-thread queue --------------------------------------------------------------

void GtkDesktop::post(std::function<void()> task) {
  std::lock_guard lock(queue_mutex_);
  if (stopped_) return;
  queue_.push_back(std::move(task));
  if (!scheduled_) {
    scheduled_ = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, drain_callback, this, nullptr);
  }
}

gboolean GtkDesktop::drain_callback(gpointer self) {
  static_cast<GtkDesktop*>(self)->drain();
  return G_SOURCE_REMOVE;
}

void GtkDesktop::drain() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(queue_mutex_);
      if (queue_.empty()) {
        scheduled_ = false;
        return;
      }
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

// ---- running ----------------------------------------------------------------------------

namespace {
gboolean run_setup_idle(gpointer data) {
  static_cast<GtkDesktop*>(data)->run_setup();
  return G_SOURCE_REMOVE;
}

gboolean on_instance_connection(gint, GIOCondition, gpointer data) {
  static_cast<GtkDesktop*>(data)->second_start();
  return G_SOURCE_CONTINUE;
}
}  // namespace

int GtkDesktop::run() {
  if (instance_) {
    instance_watch_ = g_unix_fd_add(instance_->listen_fd(), G_IO_IN, on_instance_connection, this);
  }
  g_idle_add_full(G_PRIORITY_HIGH, run_setup_idle, this, nullptr);
  g_main_loop_run(loop_);

  // Whatever still waits for the main thread runs now (finding no windows), and
  // nothing more is taken.
  {
    std::lock_guard lock(queue_mutex_);
    stopped_ = true;
  }
  drain();
  if (instance_watch_) g_source_remove(instance_watch_);

  if (restarting_) {
    // Let the web processes write what they hold (local storage) before this
    // image is replaced.
    g_object_unref(web_context_);
    web_context_ = nullptr;
    g_object_unref(data_manager_);
    data_manager_ = nullptr;
    gint64 until = g_get_monotonic_time() + 300 * 1000;
    while (g_get_monotonic_time() < until) g_main_context_iteration(nullptr, FALSE), g_usleep(10 * 1000);
    if (instance_) instance_->prepare_exec();
    std::vector<char*> argv;
    for (auto& arg : options_.argv) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // After an update replaced the program file, /proc/self/exe still names the
    // old, deleted image: start the file that now stands at the program's path.
    auto installed = program::installed_file();
    const std::string program = installed ? *installed : std::string("/proc/self/exe");
    ::execv(program.c_str(), argv.data());
    std::perror("orbisk: cannot restart");
    return 1;
  }
  // The window layer outlives the loop for whatever still runs at exit, but the
  // instance ends here: its lock and socket leave the runtime folder.
  instance_.reset();
  return exit_code_;
}

// ---- setup and the windows of the definition --------------------------------------------

void GtkDesktop::run_setup() {
  if (setup_hook_) {
    Status status = setup_hook_();
    if (!status) {
      std::cerr << "orbisk: error while running the setup hook: " << status.error() << std::endl;
      exit_code_ = 1;
      g_main_loop_quit(loop_);
      return;
    }
  }
  for (const WindowDefinition& definition : context_.definition.windows) {
    WindowSpec spec;
    spec.label = definition.label;
    spec.url = std::string(kAppOrigin) + "/" + definition.url;
    spec.title = definition.title;
    spec.width = static_cast<int>(definition.width);
    spec.height = static_cast<int>(definition.height);
    spec.min_width = static_cast<int>(definition.min_width.value_or(0));
    spec.min_height = static_cast<int>(definition.min_height.value_or(0));
    spec.resizable = definition.resizable;
    spec.focus = definition.focus;
    spec.visible = definition.visible;
    spec.maximized = definition.maximized;
    auto created = create_window(spec);
    if (!created) {
      std::cerr << "orbisk: cannot open the window " << definition.label << ": " << created.error() << std::endl;
      exit_code_ = 1;
      g_main_loop_quit(loop_);
      return;
    }
  }
  // A driving session may start only now, so that the first browsing context
  // it asks for is window main.
  if (options_.automation) webkit_web_context_set_automation_allowed(web_context_, TRUE);
}

void GtkDesktop::second_start() {
  if (!instance_) return;
  auto hand_over = instance_->accept_hand_over();
  if (hand_over && second_start_hook_) second_start_hook_(*hand_over);
}

WebWindow* GtkDesktop::find(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

Result<WebWindow*> GtkDesktop::create_window(const WindowSpec& spec) {
  if (spec.label.empty()) return fail("a window needs a label");
  if (find(spec.label)) return fail("a window labelled " + spec.label + " already exists");
  auto owned = std::make_unique<WebWindow>();
  WebWindow& w = *owned;
  w.desktop = this;
  w.label = spec.label;

  w.content = webkit_user_content_manager_new();
  g_signal_connect(w.content, (std::string("script-message-with-reply-received::") + kMessageHandlerName).c_str(),
                   G_CALLBACK(on_script_message), &w);
  webkit_user_content_manager_register_script_message_handler_with_reply(w.content, kMessageHandlerName, nullptr);
  const char* const allow[] = {"app://localhost/*", nullptr};
  std::string source = user_script(key_, w.label, options_.automation);
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(w.content, script);
  webkit_user_script_unref(script);
  if (content_filter_) webkit_user_content_manager_add_filter(w.content, content_filter_);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  if (options_.automation) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

  w.view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                   w.content, "settings", settings, "is-controlled-by-automation",
                                   options_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_signal_connect(w.view, "load-changed", G_CALLBACK(on_load_changed), &w);
  g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), &w);
  g_signal_connect(w.view, "create", G_CALLBACK(on_create), &w);
  g_signal_connect(w.view, "close", G_CALLBACK(on_view_close), &w);
  g_signal_connect(w.view, "script-dialog", G_CALLBACK(on_script_dialog), &w);
  g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &w);
  connect_drop_signals(w);

  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w.window), spec.title.c_str());
  gtk_window_set_resizable(GTK_WINDOW(w.window), spec.resizable);
  w.geometry = WindowGeometry{spec.width, spec.height, spec.maximized};
  if (window_state_) {
    if (auto saved = window_state_->get(spec.label)) w.geometry = *saved;
  }
  if (spec.min_width > 0 || spec.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = spec.min_width;
    hints.min_height = spec.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(w.window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    w.geometry.width = std::max(w.geometry.width, spec.min_width);
    w.geometry.height = std::max(w.geometry.height, spec.min_height);
  }
  gtk_window_set_default_size(GTK_WINDOW(w.window), w.geometry.width, w.geometry.height);
  if (w.geometry.maximized) gtk_window_maximize(GTK_WINDOW(w.window));
  gtk_window_set_focus_on_map(GTK_WINDOW(w.window), spec.focus);

  w.accelerators = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(w.window), w.accelerators);
  w.box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(w.window), w.box);
  if (menu_installed_) build_menu_bar(w);
  gtk_box_pack_end(GTK_BOX(w.box), w.view, TRUE, TRUE, 0);

  g_signal_connect(w.window, "destroy", G_CALLBACK(on_destroy), &w);
  g_signal_connect(w.window, "configure-event", G_CALLBACK(on_configure), &w);
  g_signal_connect(w.window, "window-state-event", G_CALLBACK(on_window_state), &w);
  g_signal_connect(w.window, "focus-in-event", G_CALLBACK(on_focus_in), &w);
  g_signal_connect(w.window, "delete-event", G_CALLBACK(on_delete), &w);

  windows_.emplace(spec.label, std::move(owned));
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(w.view), spec.url.c_str());
  gtk_widget_show_all(w.box);
  if (spec.visible) {
    gtk_widget_show(w.window);
    if (spec.focus) {
      gtk_window_present(GTK_WINDOW(w.window));
      gtk_widget_grab_focus(w.view);
    }
  }
  return &w;
}

void GtkDesktop::remember_geometry(WebWindow& w) {
  if (w.maximized || w.fullscreen || w.minimized) return;
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
  if (width > 0 && height > 0) {
    w.geometry.width = width;
    w.geometry.height = height;
  }
}

void GtkDesktop::save_window_state(WebWindow& w) {
  if (!window_state_) return;
  window_state_->put(w.label, w.geometry);
  if (Status saved = window_state_->save(); !saved)
    std::cerr << "orbisk: cannot save the window state: " << saved.error() << std::endl;
}

void GtkDesktop::set_window_state_file(std::string path) {
  window_state_ = std::make_unique<WindowStateFile>(std::move(path));
}

void GtkDesktop::window_destroyed(WebWindow* w) {
  auto it = windows_.find(w->label);
  if (it == windows_.end() || it->second.get() != w) return;
  if (w->save_timer) g_source_remove(w->save_timer);
  w->save_timer = 0;
  if (w->close_timer) g_source_remove(w->close_timer);
  w->close_timer = 0;
  if (w->drop.leave_idle) g_source_remove(w->drop.leave_idle);
  save_window_state(*w);
  g_signal_handlers_disconnect_by_data(w->view, w);
  g_signal_handlers_disconnect_by_data(w->content, w);
  webkit_user_content_manager_unregister_script_message_handler(w->content, kMessageHandlerName);
  g_object_unref(w->content);
  g_object_unref(w->accelerators);
  std::string label = w->label;
  std::unique_ptr<WebWindow> gone = std::move(it->second);
  windows_.erase(it);
  if (window_hook_) window_hook_(label, WindowEvent::destroyed);
  if (windows_.empty() && !restarting_) g_main_loop_quit(loop_);
}

void GtkDesktop::web_process_terminated(WebWindow& w) {
  w.ready = false;
  w.listening.clear();
  ++w.document;
  if (window_hook_) window_hook_(w.label, WindowEvent::web_process_terminated);
}

bool GtkDesktop::close_request(WebWindow& w) {
  if (!w.ready || !w.listening.count(kCloseRequestedEvent)) return false;
  if (!w.close_requested) {
    w.close_requested = true;
    emit_now(&w.label, kCloseRequestedEvent, Json(nullptr));
    // A page that never closes its window does not keep it open for good.
    w.close_timer = g_timeout_add(
        5000,
        [](gpointer data) -> gboolean {
          auto* w = static_cast<WebWindow*>(data);
          w->close_timer = 0;
          gtk_widget_destroy(w->window);
          return G_SOURCE_REMOVE;
        },
        &w);
  }
  return true;
}

void GtkDesktop::quit_all() {
  // Each window closes as the user would close it (its page may save first).
  std::vector<GtkWidget*> all;
  for (auto& [label, w] : windows_) all.push_back(w->window);
  for (GtkWidget* window : all) gtk_window_close(GTK_WINDOW(window));
}

void GtkDesktop::restart() {
  restarting_ = true;
  std::vector<GtkWidget*> all;
  for (auto& [label, w] : windows_) all.push_back(w->window);
  for (GtkWidget* window : all) gtk_widget_destroy(window);
  g_main_loop_quit(loop_);
}

WebKitWebView* GtkDesktop::automation_view() {
  // The first browsing context a driver asks for is the main window; later
  // ones are windows of their own, with no grants.
  if (!automation_view_given_) {
    if (WebWindow* main = find("main")) {
      automation_view_given_ = true;
      return WEBKIT_WEB_VIEW(main->view);
    }
  }
  WindowSpec spec;
  spec.label = "automation-" + std::to_string(++automation_windows_);
  spec.url = "about:blank";
  spec.title = spec.label;
  spec.focus = false;
  auto created = create_window(spec);
  return created ? WEBKIT_WEB_VIEW((*created)->view) : nullptr;
}

// ---- the WindowHost interface -----------------------------------------------------------

std::vector<std::string> GtkDesktop::window_labels() {
  auto labels = call_on_main<std::vector<std::string>>([this]() -> Result<std::vector<std::string>> {
    std::vector<std::string> out;
    for (const auto& [label, w] : windows_) out.push_back(label);
    return out;
  });
  return labels ? std::move(*labels) : std::vector<std::string>{};
}

std::shared_ptr<Window> GtkDesktop::window(std::string_view label) {
  auto exists = call_on_main<bool>([this, label = std::string(label)]() -> Result<bool> { return find(label) != nullptr; });
  if (!exists || !*exists) return nullptr;
  return std::make_shared<GtkWindowRef>(this, std::string(label));
}

Status GtkDesktop::emit_all(std::string_view event, const Json& payload) {
  post([this, event = std::string(event), payload]() { emit_now(nullptr, event, payload); });
  return {};
}

Status GtkDesktop::emit_to(std::string_view label, std::string_view event, const Json& payload) {
  post([this, label = std::string(label), event = std::string(event), payload]() { emit_now(&label, event, payload); });
  return {};
}

void GtkDesktop::emit_now(const std::string* target, const std::string& event, const Json& payload) {
  std::string text = event_message(event, payload);
  for (auto& [label, w] : windows_) {
    if (target && label != *target) continue;
    if (w->listening.count(event)) deliver(*w, text);
  }
}

void GtkDesktop::deliver(WebWindow& w, std::string text) {
  // Only a document that said it is ready listens (its listeners and channels
  // come after that), so nothing sent before then is meant for it.
  if (!w.ready) return;
  std::string script = delivery_script(text);
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(w.view), script.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

std::shared_ptr<Channel> GtkDesktop::channel(const Json& handle, std::string_view) {
  // Arguments are decoded while the bridge dispatches on the main thread; the
  // channel belongs to the window the call came from, never to one the page names.
  if (!on_main_thread() || !dispatching_window_) return nullptr;
  auto id = channel_id(handle);
  if (!id) return nullptr;
  return std::make_shared<PageChannel>(this, *dispatching_window_, dispatching_document_, *id);
}

// ---- dialogs and the opener -------------------------------------------------------------

void GtkDesktop::show_message(const std::string& title, const std::string& text) {
  post([title, text]() { message_dialog(nullptr, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, title, text, nullptr); });
}

void GtkDesktop::choose_folder(GtkWindow* parent, const std::string& title,
                               std::function<void(Result<std::optional<std::string>>)> done) {
  if (options_.automation && !options_.test_pick_folder.empty()) {
    done(std::optional<std::string>(options_.test_pick_folder));
    return;
  }
  GtkFileChooserNative* native =
      gtk_file_chooser_native_new(title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), parent != nullptr);
  g_signal_connect(native, "response", G_CALLBACK(on_chooser_response), new ChooserDone{std::move(done)});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

Result<std::optional<std::string>> GtkDesktop::pick_folder(const std::string& title) {
  if (on_main_thread()) return fail("the folder chooser cannot be awaited on the main thread");
  auto promise = std::make_shared<std::promise<Result<std::optional<std::string>>>>();
  auto future = promise->get_future();
  auto answered = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(queue_mutex_);
    if (stopped_) return fail(kShellStopped);
  }
  post([this, title, promise, answered]() {
    choose_folder(nullptr, title, [promise, answered](Result<std::optional<std::string>> chosen) {
      if (!answered->exchange(true)) promise->set_value(std::move(chosen));
    });
  });
  // A chooser that never opens (the program ends first) must not hold the caller.
  while (future.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) {
    std::lock_guard lock(queue_mutex_);
    if (stopped_ && !answered->exchange(true)) return fail(kShellStopped);
  }
  return future.get();
}

Status GtkDesktop::open_url(const std::string& url) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    std::string message = error ? error->message : "no handler";
    g_clear_error(&error);
    return fail(message);
  }
  return {};
}

Status GtkDesktop::open_url_for(const WebWindow& w, const std::string& url) {
  const char* page = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(w.view));
  const bool local_page = page != nullptr && is_app_url(page);
  QV_CHECK(context_.permissions.check_url("opener:open-url", w.label, local_page, url));
  return open_url(url);
}

void GtkDesktop::pause(std::chrono::milliseconds duration) {
  if (!on_main_thread()) {
    std::this_thread::sleep_for(duration);
    return;
  }
  GMainLoop* nested = g_main_loop_new(nullptr, FALSE);
  g_timeout_add_full(G_PRIORITY_HIGH, static_cast<guint>(duration.count()),
                     [](gpointer data) -> gboolean {
                       g_main_loop_quit(static_cast<GMainLoop*>(data));
                       return G_SOURCE_REMOVE;
                     },
                     nested, nullptr);
  g_main_loop_run(nested);
  g_main_loop_unref(nested);
}

bool GtkDesktop::script_dialog(WebWindow& w, WebKitScriptDialog* dialog) {
  WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return false;
  webkit_script_dialog_ref(dialog);
  bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
  message_dialog(GTK_WINDOW(w.window), confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                 confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, context_.definition.product_name,
                 webkit_script_dialog_get_message(dialog), [dialog, confirm](gint response) {
                   if (confirm) webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_OK);
                   webkit_script_dialog_close(dialog);
                   webkit_script_dialog_unref(dialog);
                 });
  return true;
}

// ---- navigation -------------------------------------------------------------------------

namespace {
bool opener_scheme(std::string_view uri) {
  for (std::string_view scheme : {"http:", "https:", "mailto:", "tel:"})
    if (uri.size() > scheme.size() && g_ascii_strncasecmp(uri.data(), scheme.data(), scheme.size()) == 0) return true;
  return false;
}
}  // namespace

bool GtkDesktop::decide_policy(WebWindow& w, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return false;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string uri = raw ? raw : "";
  guint modifiers = webkit_navigation_action_get_modifiers(action);
  bool primary = webkit_navigation_action_get_mouse_button(action) == 1;
  bool meta_or_alt = (modifiers & (GDK_META_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK)) != 0;
  bool new_window_keys = (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
  bool to_opener = primary && !meta_or_alt && opener_scheme(uri) &&
                   (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || new_window_keys);
  if (to_opener) {
    if (Status opened = open_url_for(w, uri); !opened)
      std::cerr << "orbisk: cannot open the address: " << opened.error() << std::endl;
    webkit_policy_decision_ignore(decision);
    return true;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (is_app_url(uri) || uri == "about:blank" ||
                                                               uri == "about:srcdoc"))
    return false;
  // Anything else would take the window away from the program's own pages.
  webkit_policy_decision_ignore(decision);
  return true;
}

}  // namespace quorvel::platform
