#pragma once
// What the back end needs of the desktop's file manager, as plain C++: the
// user's trash and showing an item in its folder. The GTK shell and the
// headless host both provide one (WindowHost::file_manager()).

#include <string>

#include "core/result.h"

namespace quorvel::platform {

class FileManager {
 public:
  virtual ~FileManager() = default;
  // Moves a file, or a folder with everything in it, to the user's trash. It
  // never deletes permanently: where no trash is available it fails. The
  // failure is the platform's description of what went wrong.
  virtual Status trash(const std::string& path) = 0;
  // Shows the item selected in its folder and returns once the file manager
  // has been asked to. The failure is the platform's description.
  virtual Status reveal(const std::string& path) = 0;
};

}  // namespace quorvel::platform
