// Files dropped on a window reach its page with their real paths: the web view
// gives the page none, so the window layer reads the drop's `text/uri-list`.
// The page hears "drag-enter" {paths, position}, "drag-over" {position},
// "drag-drop" {paths, position} and "drag-leave".

#include "platform/gtk/gtk_desktop.h"

namespace quorvel::platform {

namespace {

Json position(int x, int y) { return Json{{"x", x}, {"y", y}}; }

Json path_list(const std::vector<std::string>& paths) {
  Json out = Json::array();
  for (const auto& path : paths) out.push_back(path);
  return out;
}

gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer data) {
  WebWindow& w = *static_cast<WebWindow*>(data);
  if (w.drop.leave_idle) {
    g_source_remove(w.drop.leave_idle);
    w.drop.leave_idle = 0;
  }
  w.drop.x = x;
  w.drop.y = y;
  if (w.drop.entered) w.desktop->drop_event(w, "drag-over", Json{{"position", position(x, y)}});
  return FALSE;  // the web view goes on with its own handling
}

gboolean leave_now(gpointer data) {
  WebWindow& w = *static_cast<WebWindow*>(data);
  w.drop.leave_idle = 0;
  if (w.drop.entered) w.desktop->drop_event(w, "drag-leave", Json(nullptr));
  w.drop = DropState{};
  return G_SOURCE_REMOVE;
}

void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
  WebWindow& w = *static_cast<WebWindow*>(data);
  // GTK sends a leave right before a drop; only a leave without a drop is one.
  if (!w.drop.leave_idle) w.drop.leave_idle = g_timeout_add(50, leave_now, &w);
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer data) {
  WebWindow& w = *static_cast<WebWindow*>(data);
  if (w.drop.leave_idle) {
    g_source_remove(w.drop.leave_idle);
    w.drop.leave_idle = 0;
  }
  w.drop.x = x;
  w.drop.y = y;
  if (!w.drop.paths.empty()) {
    w.desktop->drop_event(w, "drag-drop", Json{{"paths", path_list(w.drop.paths)}, {"position", position(x, y)}});
    w.drop = DropState{};
  } else {
    w.drop.drop_pending = true;
  }
  return FALSE;
}

void on_drag_data_received(GtkWidget*, GdkDragContext*, gint x, gint y, GtkSelectionData* selection, guint, guint,
                           gpointer data) {
  WebWindow& w = *static_cast<WebWindow*>(data);
  char** uris = selection ? gtk_selection_data_get_uris(selection) : nullptr;
  if (!uris) return;
  std::vector<std::string> paths;
  for (char** uri = uris; *uri; ++uri) {
    if (char* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  if (paths.empty()) return;
  if (x > 0 || y > 0) {
    w.drop.x = x;
    w.drop.y = y;
  }
  w.drop.paths = std::move(paths);
  if (!w.drop.entered) {
    w.drop.entered = true;
    w.desktop->drop_event(w, "drag-enter",
                          Json{{"paths", path_list(w.drop.paths)}, {"position", position(w.drop.x, w.drop.y)}});
  }
  if (w.drop.drop_pending) {
    w.desktop->drop_event(
        w, "drag-drop", Json{{"paths", path_list(w.drop.paths)}, {"position", position(w.drop.x, w.drop.y)}});
    w.drop = DropState{};
  }
}

}  // namespace

void connect_drop_signals(WebWindow& w) {
  g_signal_connect(w.view, "drag-motion", G_CALLBACK(on_drag_motion), &w);
  g_signal_connect(w.view, "drag-leave", G_CALLBACK(on_drag_leave), &w);
  g_signal_connect(w.view, "drag-drop", G_CALLBACK(on_drag_drop), &w);
  g_signal_connect(w.view, "drag-data-received", G_CALLBACK(on_drag_data_received), &w);
}

void GtkDesktop::drop_event(WebWindow& w, const char* event, const Json& payload) {
  std::string label = w.label;
  emit_now(&label, event, payload);
}

}  // namespace quorvel::platform
