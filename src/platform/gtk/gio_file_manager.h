#pragma once
// The desktop's file manager through GIO and D-Bus: the freedesktop.org trash,
// and reveal through the file manager's ShowItems call, falling back to
// opening the item's folder with the default handler.

#include "platform/file_manager.h"

namespace quorvel::platform {

class GioFileManager : public FileManager {
 public:
  Status trash(const std::string& path) override;
  Status reveal(const std::string& path) override;
};

// The one instance the desktop shell hands out.
GioFileManager& gio_file_manager();

}  // namespace quorvel::platform
