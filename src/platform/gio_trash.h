#pragma once
// The user's trash through GIO, without any toolkit: files and folders go to
// the freedesktop.org trash of the file system they live on (the home trash
// under $XDG_DATA_HOME/Trash, or a top-level .Trash-<uid>).

#include <string>

#include "core/result.h"

namespace quorvel::platform {

// Fails with GIO's message when the item cannot be trashed (missing, no trash
// on that file system, ...); never falls back to deleting.
Status gio_trash(const std::string& path);

}  // namespace quorvel::platform
