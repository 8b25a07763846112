#include "platform/gtk/gio_file_manager.h"

#include <gio/gio.h>

#include "core/paths.h"
#include "platform/gio_trash.h"

namespace quorvel::platform {

namespace {

// The file manager may be started by the call; give it time to come up.
constexpr int kShowItemsTimeoutMs = 10000;

std::string take_message(GError* error, const char* fallback) {
  std::string message = error && error->message ? error->message : fallback;
  if (error) g_error_free(error);
  return message;
}

std::string file_uri(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  gchar* uri = g_file_get_uri(file);
  std::string out = uri ? uri : "";
  g_free(uri);
  g_object_unref(file);
  return out;
}

Status show_items(const std::string& uri) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return fail(take_message(error, "no session bus"));
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", uri.c_str());
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs,
      nullptr, &error);
  g_object_unref(bus);
  if (!reply) return fail(take_message(error, "ShowItems failed"));
  g_variant_unref(reply);
  return {};
}

Status open_folder(const std::string& folder) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(file_uri(folder).c_str(), nullptr, &error)) return {};
  return fail(take_message(error, "cannot open the folder"));
}

}  // namespace

Status GioFileManager::trash(const std::string& path) { return gio_trash(path); }

Status GioFileManager::reveal(const std::string& path) {
  if (show_items(file_uri(path))) return {};
  // Without a file manager service the folder still opens, only without the
  // item selected.
  auto parent = paths::parent(path);
  return open_folder(parent ? std::string(*parent) : path);
}

GioFileManager& gio_file_manager() {
  static GioFileManager instance;
  return instance;
}

}  // namespace quorvel::platform
