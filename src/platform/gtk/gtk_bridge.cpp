// The pages' requests: checked (own page, this run's key, the window's grants),
// then run on the main thread; every reply goes back through the main thread's
// queue, after the channel messages and events sent before it.

#include <atomic>

#include "platform/gtk/gtk_desktop.h"
#include "platform/gtk/page_protocol.h"

namespace quorvel::platform {

namespace {

// The page's pending promise: answered exactly once, on the main thread.
class ReplyHandle {
 public:
  ReplyHandle(GtkDesktop* desktop, WebKitScriptMessageReply* reply, JSCContext* js)
      : desktop_(desktop), reply_(webkit_script_message_reply_ref(reply)), js_(JSC_CONTEXT(g_object_ref(js))) {}
  ReplyHandle(const ReplyHandle&) = delete;
  ReplyHandle& operator=(const ReplyHandle&) = delete;
  ~ReplyHandle() {
    if (!done_.load()) send(fail("the request was dropped"));
  }
  void send(const Result<Json>& outcome) {
    if (done_.exchange(true)) return;
    desktop_->post([reply = reply_, js = js_, text = reply_text(outcome)]() {
      JSCValue* value = jsc_value_new_string(js, text.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  }

 private:
  GtkDesktop* desktop_;
  WebKitScriptMessageReply* reply_;
  JSCContext* js_;
  std::atomic<bool> done_{false};
};

Result<std::string> string_arg(const Json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
    return fail(std::string(kMalformedRequest) + " (" + key + ")");
  return it->get<std::string>();
}

std::optional<std::string> optional_string(const Json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

int size_option(const Json& options, const char* key, int fallback) {
  auto it = options.find(key);
  if (it == options.end() || !it->is_number()) return fallback;
  double value = it->get<double>();
  if (!(value >= 1 && value <= 32768)) return fallback;
  return static_cast<int>(value);
}

bool flag_option(const Json& options, const char* key, bool fallback) {
  auto it = options.find(key);
  return it != options.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

GtkMessageType message_type(const Json& body) {
  std::string level = optional_string(body, "level").value_or("info");
  if (level == "warning") return GTK_MESSAGE_WARNING;
  if (level == "error") return GTK_MESSAGE_ERROR;
  return GTK_MESSAGE_INFO;
}

std::string menu_item_label(GtkWidget* item) {
  const char* label = item ? gtk_menu_item_get_label(GTK_MENU_ITEM(item)) : nullptr;
  return label ? label : "";
}

}  // namespace

void GtkDesktop::page_request(WebWindow& w, std::string text, WebKitScriptMessageReply* reply, JSCContext* js) {
  auto handle = std::make_shared<ReplyHandle>(this, reply, js);
  auto respond = [handle](Result<Json> outcome) { handle->send(outcome); };

  const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(w.view));
  if (!uri || !is_app_url(uri)) return respond(fail(kNotAppPage));
  auto request = parse_page_request(text, key_);
  if (!request) return respond(std::move(request).failure());
  const Json& body = request->body;

  if (request->kind == "test") {
    if (!options_.automation) return respond(fail(kMalformedRequest));
    return respond(handle_test_request(w, body));
  }
  auto operation = required_operation(*request);
  if (!operation) return respond(std::move(operation).failure());
  // The one close a page may make: its own window, after the user asked to close it.
  if (*operation == "window:close" && w.close_requested && optional_string(body, "label") == w.label) {
    respond(Json(nullptr));
    post([this, label = w.label]() {
      if (WebWindow* own = find(label)) gtk_widget_destroy(own->window);
    });
    return;
  }
  // Opening an address is judged by the checked opener itself, with the address.
  if (!operation->empty() && *operation != "opener:open-url") {
    Status allowed = context_.permissions.check(*operation, w.label, true);
    if (!allowed) return respond(std::move(allowed).failure());
  }

  // Hands a call to a hook with the sending window and document as the
  // dispatching ones: a command may turn the loop while it runs (and so take
  // other requests), and a download's progress channel is taken while its
  // request is dispatched.
  auto dispatch = [&](const std::function<void(PageCall)>& hook, PageCall call) {
    auto outer_window = std::exchange(dispatching_window_, w.label);
    auto outer_document = std::exchange(dispatching_document_, w.document);
    hook(std::move(call));
    dispatching_window_ = std::move(outer_window);
    dispatching_document_ = outer_document;
  };

  const std::string& kind = request->kind;
  if (kind == "ready") {
    // A new document: what the old one listened to and its channels are gone.
    ++w.document;
    w.listening.clear();
    w.ready = true;
    return respond(Json(nullptr));
  }
  if (kind == "invoke") {
    auto command = string_arg(body, "command");
    if (!command) return respond(std::move(command).failure());
    // Moved, never copied: a copy recurses once per level of nesting, and the
    // registry refuses an argument nested too deeply by its name.
    Json args = Json::object();
    if (auto found = request->body.find("args"); found != request->body.end() && found->is_object())
      args = std::move(*found);
    if (!command_hook_) return respond(fail("no command handler"));
    dispatch(command_hook_, PageCall{std::move(*command), std::move(args), w.label,
                                     [handle](Result<Json> outcome) { handle->send(outcome); }});
    return;
  }
  if (kind == "listen" || kind == "unlisten") {
    auto event = string_arg(body, "event");
    if (!event) return respond(std::move(event).failure());
    if (kind == "listen")
      w.listening.insert(*event);
    else
      w.listening.erase(*event);
    return respond(Json(nullptr));
  }
  if (kind == "emit") {
    auto event = string_arg(body, "event");
    if (!event) return respond(std::move(event).failure());
    Json payload = body.contains("payload") ? body.at("payload") : Json(nullptr);
    if (auto target = optional_string(body, "target"))
      (void)emit_to(*target, *event, payload);
    else
      (void)emit_all(*event, payload);
    return respond(Json(nullptr));
  }
  if (kind == "window") return handle_window_request(w, body, respond);
  if (kind == "dialog") return handle_dialog_request(w, body, respond);
  if (kind == "opener") {
    Status opened = open_url_for(w, optional_string(body, "url").value_or(""));
    if (!opened) return respond(std::move(opened).failure());
    return respond(Json(nullptr));
  }
  if (kind == "updater") {
    if (!updater_hook_) return respond(fail("the updater is not available"));
    dispatch(updater_hook_, PageCall{optional_string(body, "op").value_or(""), body, w.label,
                                     [handle](Result<Json> outcome) { handle->send(outcome); }});
    return;
  }
  if (kind == "relaunch") {
    respond(Json(nullptr));
    post([this]() { restart(); });
    return;
  }
  respond(fail(kMalformedRequest));
}

void GtkDesktop::handle_window_request(WebWindow&, const Json& body, std::function<void(Result<Json>)> done) {
  auto op = string_arg(body, "op");
  auto label = string_arg(body, "label");
  if (!op) return done(std::move(op).failure());
  if (!label) return done(std::move(label).failure());

  if (*op == "create") {
    const Json& options = body.contains("options") && body.at("options").is_object() ? body.at("options") : Json();
    auto url = string_arg(options, "url");
    if (!url) return done(std::move(url).failure());
    // Windows show the program's own pages only.
    if ((*url)[0] != '/' || url->rfind("//", 0) == 0) return done(fail("a window's page must be a path of the program"));
    WindowSpec spec;
    spec.label = *label;
    spec.url = std::string(kAppOrigin) + *url;
    spec.title = optional_string(options, "title").value_or(context_.definition.product_name);
    spec.width = size_option(options, "width", 800);
    spec.height = size_option(options, "height", 600);
    spec.min_width = size_option(options, "minWidth", 0);
    spec.min_height = size_option(options, "minHeight", 0);
    spec.resizable = flag_option(options, "resizable", true);
    spec.focus = flag_option(options, "focus", true);
    auto created = create_window(spec);
    if (!created) return done(std::move(created).failure());
    return done(Json(nullptr));
  }
  if (*op == "exists") return done(Json(find(*label) != nullptr));

  WebWindow* target = find(*label);
  if (!target) return done(fail(window_not_found(*label)));
  GtkWindow* window = GTK_WINDOW(target->window);
  if (*op == "show") {
    gtk_widget_show(target->window);
  } else if (*op == "setFocus") {
    gtk_window_present_with_time(window, GDK_CURRENT_TIME);
  } else if (*op == "setTitle") {
    auto title = optional_string(body, "title");
    if (!title) return done(fail(std::string(kMalformedRequest) + " (title)"));
    gtk_window_set_title(window, title->c_str());
  } else if (*op == "isMinimized") {
    return done(Json(target->minimized));
  } else if (*op == "isFullscreen") {
    return done(Json(target->fullscreen));
  } else if (*op == "setFullscreen") {
    if (flag_option(body, "fullscreen", false))
      gtk_window_fullscreen(window);
    else
      gtk_window_unfullscreen(window);
  } else {
    // Minimising, restoring and closing are granted to no window.
    return done(fail(kMalformedRequest));
  }
  done(Json(nullptr));
}

void GtkDesktop::handle_dialog_request(WebWindow& caller, const Json& body, std::function<void(Result<Json>)> done) {
  std::string op = optional_string(body, "op").value_or("");
  std::string title = optional_string(body, "title").value_or(context_.definition.product_name);
  GtkWindow* parent = GTK_WINDOW(caller.window);
  if (op == "message" || op == "ask") {
    bool ask = op == "ask";
    message_dialog(parent, ask ? GTK_MESSAGE_QUESTION : message_type(body), ask ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK,
                   title, optional_string(body, "text").value_or(""), [done, ask](gint response) {
                     done(ask ? Json(response == GTK_RESPONSE_YES) : Json(nullptr));
                   });
    return;
  }
  choose_folder(parent, title, [done](Result<std::optional<std::string>> chosen) {
    if (!chosen) return done(std::move(chosen).failure());
    done(*chosen ? Json(**chosen) : Json(nullptr));
  });
}

Result<Json> GtkDesktop::handle_test_request(WebWindow& caller, const Json& body) {
  std::string op = optional_string(body, "op").value_or("");
  if (op == "menuLabels") {
    Json bar = Json::array();
    Json handles = Json::array();
    if (caller.menu_bar) {
      GList* children = gtk_container_get_children(GTK_CONTAINER(caller.menu_bar));
      for (GList* it = children; it; it = it->next) bar.push_back(menu_item_label(GTK_WIDGET(it->data)));
      g_list_free(children);
    }
    for (GtkWidget* item : caller.menu_items) handles.push_back(menu_item_label(item));
    return Json{{"bar", bar}, {"handles", handles}};
  }
  if (op == "windowState") {
    std::string label = optional_string(body, "label").value_or(caller.label);
    WebWindow* w = find(label);
    if (!w) return Json{{"exists", false}};
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
    const char* title = gtk_window_get_title(GTK_WINDOW(w->window));
    return Json{{"exists", true},
                {"title", title ? title : ""},
                {"visible", static_cast<bool>(gtk_widget_get_visible(w->window))},
                {"active", static_cast<bool>(gtk_window_is_active(GTK_WINDOW(w->window)))},
                {"minimized", w->minimized},
                {"maximized", w->maximized},
                {"width", width},
                {"height", height}};
  }
  if (op == "listening") {
    // Whether an event sent to the window now reaches its page: a driver that sends one before
    // the page has subscribed would lose it.
    WebWindow* w = find(optional_string(body, "label").value_or(caller.label));
    return Json(w && w->ready && w->listening.count(optional_string(body, "event").value_or("")) > 0);
  }
  if (op == "labels") {
    Json labels = Json::array();
    for (const auto& [label, w] : windows_) labels.push_back(label);
    return labels;
  }
  if (op == "focus") {
    WebWindow* w = find(optional_string(body, "label").value_or(caller.label));
    if (!w) return fail(window_not_found(optional_string(body, "label").value_or("")));
    gtk_window_present_with_time(GTK_WINDOW(w->window), GDK_CURRENT_TIME);
    gtk_widget_grab_focus(w->view);
    return Json(nullptr);
  }
  if (op == "destroy") {
    WebWindow* w = find(optional_string(body, "label").value_or(caller.label));
    if (!w) return fail(window_not_found(optional_string(body, "label").value_or("")));
    gtk_widget_destroy(w->window);
    return Json(nullptr);
  }
  if (op == "hide") {
    WebWindow* w = find(optional_string(body, "label").value_or(caller.label));
    if (!w) return fail(window_not_found(optional_string(body, "label").value_or("")));
    gtk_widget_hide(w->window);
    return Json(nullptr);
  }
  if (op == "menuActivate") {
    auto handle = body.find("handle");
    if (handle == body.end() || !handle->is_number_unsigned() || handle->get<std::size_t>() >= kMenuHandleCount)
      return fail(kMalformedRequest);
    GtkWidget* item = caller.menu_items[handle->get<std::size_t>()];
    if (!item) return fail("no such menu entry");
    // Well after the reply has reached the page: the entry may close its window.
    struct Later {
      GtkDesktop* desktop;
      std::string label;
      std::size_t index;
    };
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 200,
        [](gpointer data) -> gboolean {
          auto* later = static_cast<Later*>(data);
          if (WebWindow* w = later->desktop->find(later->label); w && w->menu_items[later->index])
            gtk_menu_item_activate(GTK_MENU_ITEM(w->menu_items[later->index]));
          return G_SOURCE_REMOVE;
        },
        new Later{this, caller.label, handle->get<std::size_t>()}, [](gpointer data) { delete static_cast<Later*>(data); });
    return Json(nullptr);
  }
  return fail(kMalformedRequest);
}

}  // namespace quorvel::platform
