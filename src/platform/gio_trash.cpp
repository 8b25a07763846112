#include "platform/gio_trash.h"

#include <gio/gio.h>

namespace quorvel::platform {

Status gio_trash(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  const gboolean trashed = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  if (trashed) return {};
  std::string message = error && error->message ? error->message : "trash failed";
  if (error) g_error_free(error);
  return fail(message);
}

}  // namespace quorvel::platform
