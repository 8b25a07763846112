#include "platform/gio_trash.h"

#include <gio/gio.h>

#include "core/opened_library.h"

namespace quorvel::platform {

namespace {

// GIO and the libraries it brings (mounts, block devices, SELinux) are opened
// at the first trashing: a command-line run that trashes nothing maps none of
// them. The desktop shell has GIO loaded already and gets the same copy.
#define QV_GIO_TRASH_FUNCTIONS(F) F(g_file_new_for_path) F(g_file_trash) F(g_object_unref) F(g_error_free)
QV_LIBRARY_TABLE(GioTrash, QV_GIO_TRASH_FUNCTIONS);

const Result<GioTrash>& gio() {
  static const Result<GioTrash> opened = open_library<GioTrash>("libgio-2.0.so.0");
  return opened;
}

}  // namespace

Status gio_trash(const std::string& path) {
  const auto& library = gio();
  if (!library) return fail(library.error());
  const GioTrash& g = *library;
  GFile* file = g.g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  const gboolean trashed = g.g_file_trash(file, nullptr, &error);
  g.g_object_unref(file);
  if (trashed) return {};
  std::string message = error && error->message ? error->message : "trash failed";
  if (error) g.g_error_free(error);
  return fail(message);
}

}  // namespace quorvel::platform
