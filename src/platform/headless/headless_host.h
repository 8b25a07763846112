#pragma once
// The window layer without windows: for orbisk-call and tests. It reports a set
// of window labels it is told about, records emitted events, and turns every
// channel argument into a sink (stderr JSON lines by default).

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "platform/headless/headless_file_manager.h"
#include "platform/window_host.h"

namespace quorvel::platform {

struct EmittedEvent {
  std::string target;  // "*" for all windows
  std::string event;
  Json payload;
};

// Dialogs without a screen: messages are recorded, and the folder chooser
// answers with the folder set by a test, else the one named by the environment
// variable ORBISK_HEADLESS_PICK_FOLDER, else as if cancelled.
class HeadlessDialogs : public Dialogs {
 public:
  void show_message(const std::string& title, const std::string& text) override;
  Result<std::optional<std::string>> pick_folder(const std::string& title) override;

  void set_folder_choice(std::optional<std::string> folder);
  std::vector<std::string> messages() const;  // "title: text" in order

 private:
  mutable std::mutex mutex_;
  std::optional<std::optional<std::string>> choice_;
  std::vector<std::string> messages_;
};

class HeadlessHost : public WindowHost {
 public:
  using ChannelSink = std::function<void(std::string_view key, const Json& message)>;

  HeadlessHost();
  explicit HeadlessHost(ChannelSink sink);

  void open_window(std::string label);
  void close_window(const std::string& label);
  void set_minimized(const std::string& label, bool minimized);
  // Makes a window request fail (tests): "show", "focus", "minimized", ...
  void fail_request(std::string request, std::string message);

  std::vector<EmittedEvent> emitted() const;
  std::vector<std::string> window_requests() const;  // "label:request" in order

  std::vector<std::string> window_labels() override;
  std::shared_ptr<Window> window(std::string_view label) override;
  Status emit_all(std::string_view event, const Json& payload) override;
  Status emit_to(std::string_view label, std::string_view event, const Json& payload) override;
  std::shared_ptr<Channel> channel(const Json& handle, std::string_view key) override;
  Dialogs* dialogs() override { return &dialogs_; }
  HeadlessDialogs& headless_dialogs() { return dialogs_; }
  FileManager* file_manager() override { return &files_; }
  HeadlessFileManager& headless_files() { return files_; }

 private:
  friend class HeadlessWindow;
  Status request(const std::string& label, const std::string& what);

  mutable std::mutex mutex_;
  std::set<std::string> windows_;
  std::set<std::string> minimized_;
  std::map<std::string, std::string> failing_;
  std::vector<EmittedEvent> emitted_;
  std::vector<std::string> requests_;
  ChannelSink sink_;
  HeadlessDialogs dialogs_;
  HeadlessFileManager files_;
};

}  // namespace quorvel::platform
