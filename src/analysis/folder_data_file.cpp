#include "analysis/folder_data_file.h"

#include "core/file_ops.h"
#include "core/paths.h"
#include "shell/data_dir.h"

namespace quorvel::analysis {

Status save_folder_data_file(const std::string& photo_folder, std::string_view file_name, std::string_view text) {
  const std::string dir = QV_TRY(shell::folder_data_dir(photo_folder));
  QV_CHECK(fs::create_dirs(dir));
  // The file can be made again: only its data must be on the disk before the rename.
  fs::AtomicWriteOptions options;
  options.data_only_sync = true;
  return fs::atomic_write(paths::join(dir, file_name), text, options);
}

}  // namespace quorvel::analysis
