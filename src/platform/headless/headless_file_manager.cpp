#include "platform/headless/headless_file_manager.h"

#include "platform/gio_trash.h"

namespace quorvel::platform {

Status HeadlessFileManager::trash(const std::string& path) {
  {
    std::lock_guard lock(mutex_);
    trashed_.push_back(path);
    if (auto it = failing_trash_.find(path); it != failing_trash_.end()) return fail(it->second);
  }
  return gio_trash(path);
}

Status HeadlessFileManager::reveal(const std::string& path) {
  std::lock_guard lock(mutex_);
  revealed_.push_back(path);
  if (failing_reveal_) return fail(*failing_reveal_);
  return {};
}

std::vector<std::string> HeadlessFileManager::trash_requests() const {
  std::lock_guard lock(mutex_);
  return trashed_;
}

std::vector<std::string> HeadlessFileManager::reveal_requests() const {
  std::lock_guard lock(mutex_);
  return revealed_;
}

void HeadlessFileManager::fail_trash(std::string path, std::string description) {
  std::lock_guard lock(mutex_);
  failing_trash_[std::move(path)] = std::move(description);
}

void HeadlessFileManager::fail_reveal(std::optional<std::string> description) {
  std::lock_guard lock(mutex_);
  failing_reveal_ = std::move(description);
}

}  // namespace quorvel::platform
