/*
 * Holds each folder in a static cell inside a function, built at first use, so the getters and
 * setters work even when called while static objects of other files are still being set up.
 */
#include "shell/app_folders.h"

#include "core/once_cell.h"

namespace quorvel::shell {

namespace {
OnceCell<std::string>& nikon_sdk_cell() {
  static OnceCell<std::string> cell;
  return cell;
}
OnceCell<std::string>& model_cell() {
  static OnceCell<std::string> cell;
  return cell;
}
}  // namespace

const std::string* nikon_sdk_folder() { return nikon_sdk_cell().get(); }
const std::string* model_folder() { return model_cell().get(); }
bool set_nikon_sdk_folder(std::string path) { return nikon_sdk_cell().set(std::move(path)); }
bool set_model_folder(std::string path) { return model_cell().set(std::move(path)); }

void reset_app_folders_for_tests() {
  nikon_sdk_cell().reset_for_tests();
  model_cell().reset_for_tests();
}

}  // namespace quorvel::shell
