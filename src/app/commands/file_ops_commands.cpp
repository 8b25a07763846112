/*
 * Registers the commands that rename, trash and reveal folders and images. A handler reads its
 * arguments at once and returns a Work closure that does the file operation later, so a bad
 * argument fails before there is any work to run. The closures that rename or trash take a write
 * permit first and keep it until they return; the two reveal closures take none.
 */
#include <cerrno>

#include "app/commands.h"
#include "browser/folder_ops.h"
#include "core/os_error.h"
#include "shell/update_coordination.h"

namespace quorvel::app {

namespace {

// Both hosts have a file manager; without one, every request fails as a
// platform helper that cannot be started.
class MissingFileManager : public platform::FileManager {
 public:
  Status trash(const std::string&) override { return fail(os_error_text(ENOTSUP)); }
  Status reveal(const std::string&) override { return fail(os_error_text(ENOTSUP)); }
};

platform::FileManager* file_manager_of(const CommandContext& c) {
  // Static, so the pointer handed out stays valid when a Work closure uses it after the handler
  // has returned.
  static MissingFileManager missing;
  // The host service is tested before c.host() is called, and the result is never null, so callers
  // dereference it without a check.
  platform::FileManager* files = c.services().host ? c.host().file_manager() : nullptr;
  return files ? files : &missing;
}

Result<Work> rename_directory(CommandContext& c) {
  auto path = QV_TRY(c.arg<std::string>("path"));
  auto name = QV_TRY(c.arg<std::string>("name"));
  return Work([path, name]() -> Result<Json> {
    // A refused permit returns its failure before the folder is touched. Bound to a name so that
    // it lives until the rename has finished; a temporary would be destroyed at the end of this
    // statement.
    auto permit = QV_TRY(shell::acquire_write_permit(/*allow_while_preparing=*/false));
    return Json(QV_TRY(browser::rename_folder(path, name)));
  });
}

Result<Work> trash_directory(CommandContext& c) {
  auto path = QV_TRY(c.arg<std::string>("path"));
  platform::FileManager* files = file_manager_of(c);
  // Captures the file manager as a raw pointer, so the host's one must outlive the pending work.
  return Work([path, files]() -> Result<Json> {
    auto permit = QV_TRY(shell::acquire_write_permit(/*allow_while_preparing=*/false));
    QV_CHECK(browser::trash_folder(*files, path));
    return Json();
  });
}

Result<Work> trash_images(CommandContext& c) {
  auto image_paths = QV_TRY(c.arg<std::vector<std::string>>("paths"));
  platform::FileManager* files = file_manager_of(c);
  return Work([image_paths, files]() -> Result<Json> {
    auto permit = QV_TRY(shell::acquire_write_permit(/*allow_while_preparing=*/false));
    QV_CHECK(browser::trash_files(*files, image_paths));
    return Json();
  });
}

Result<Work> reveal_file(CommandContext& c) {
  auto path = QV_TRY(c.arg<std::string>("path"));
  platform::FileManager* files = file_manager_of(c);
  return Work([path, files]() -> Result<Json> {
    QV_CHECK(browser::reveal_file_body(*files, path));
    return Json();
  });
}

Result<Work> reveal_directory(CommandContext& c) {
  auto path = QV_TRY(c.arg<std::string>("path"));
  platform::FileManager* files = file_manager_of(c);
  return Work([path, files]() -> Result<Json> {
    QV_CHECK(browser::reveal_folder_body(*files, path));
    return Json();
  });
}

}  // namespace

void register_file_ops_commands(Registry& registry) {
  registry.add("rename_directory", rename_directory);
  registry.add("trash_directory", trash_directory);
  registry.add("trash_images", trash_images);
  registry.add("reveal_file", reveal_file);
  registry.add("reveal_directory", reveal_directory);
}

}  // namespace quorvel::app
