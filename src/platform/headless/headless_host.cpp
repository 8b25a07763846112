/*
 * Plays the window layer in memory: HeadlessHost holds the labels, minimized state, events and
 * requests, and its windows are thin handles that send requests back to it. HeadlessHost::request
 * logs a request and then answers with the failure set for it, if any. Channels bypass that log
 * and hand messages straight to the sink. One mutex guards the host's records, and the dialogs
 * have their own.
 */
#include "platform/headless/headless_host.h"

#include <cstdlib>
#include <iostream>

namespace quorvel::platform {

// Named in HeadlessHost's friend declaration, so it has to stay in this namespace rather than the
// unnamed one below. It keeps a bare pointer, so the host must outlive it.
class HeadlessWindow : public Window {
 public:
  HeadlessWindow(HeadlessHost* host, std::string label) : host_(host), label_(std::move(label)) {}
  std::string label() const override { return label_; }
  Result<bool> is_minimized() override {
    // request() takes and releases the host's mutex itself; locking before this call would
    // deadlock, as std::mutex is not recursive. A failure set for "minimized" returns here before
    // the state is read.
    QV_CHECK(host_->request(label_, "minimized"));
    std::lock_guard lock(host_->mutex_);
    return host_->minimized_.count(label_) > 0;
  }
  Status unminimize() override {
    QV_CHECK(host_->request(label_, "unminimize"));
    std::lock_guard lock(host_->mutex_);
    host_->minimized_.erase(label_);
    return {};
  }
  Status show() override { return host_->request(label_, "show"); }
  Status set_focus() override { return host_->request(label_, "focus"); }
  Status set_always_on_top(bool on_top) override {
    return host_->request(label_, on_top ? "always-on-top" : "not-always-on-top");
  }
  Status request_attention_critical() override { return host_->request(label_, "attention"); }

 private:
  HeadlessHost* host_;
  std::string label_;
};

namespace {
class SinkChannel : public Channel {
 public:
  SinkChannel(HeadlessHost::ChannelSink sink, std::string key) : sink_(std::move(sink)), key_(std::move(key)) {}
  void send(const Json& message) override { sink_(key_, message); }

 private:
  HeadlessHost::ChannelSink sink_;
  std::string key_;
};
}  // namespace

HeadlessHost::HeadlessHost()
    : HeadlessHost([](std::string_view key, const Json& message) {
        Json line = Json::object();
        line["channel"] = std::string(key);
        line["message"] = message;
        // Shared by all hosts that use this default sink, so their lines do not interleave.
        static std::mutex out;
        std::lock_guard lock(out);
        std::cerr << to_json_text(line) << std::endl;
      }) {}

HeadlessHost::HeadlessHost(ChannelSink sink) : sink_(std::move(sink)) {}

void HeadlessHost::open_window(std::string label) {
  std::lock_guard lock(mutex_);
  windows_.insert(std::move(label));
}

void HeadlessHost::close_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  windows_.erase(label);
  minimized_.erase(label);
}

void HeadlessHost::set_minimized(const std::string& label, bool minimized) {
  std::lock_guard lock(mutex_);
  if (minimized) minimized_.insert(label); else minimized_.erase(label);
}

// Failures are keyed by the request alone, so one entry hits that request on every window; a
// second call for it replaces the message.
void HeadlessHost::fail_request(std::string request, std::string message) {
  std::lock_guard lock(mutex_);
  failing_[std::move(request)] = std::move(message);
}

std::vector<EmittedEvent> HeadlessHost::emitted() const {
  std::lock_guard lock(mutex_);
  return emitted_;
}

std::vector<std::string> HeadlessHost::window_requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

Status HeadlessHost::request(const std::string& label, const std::string& what) {
  std::lock_guard lock(mutex_);
  // Logged before the failure lookup, so a failed request shows up too: "show" on window "main"
  // adds "main:show".
  requests_.push_back(label + ":" + what);
  auto it = failing_.find(what);
  if (it != failing_.end()) return fail(it->second);
  return {};
}

std::vector<std::string> HeadlessHost::window_labels() {
  std::lock_guard lock(mutex_);
  return {windows_.begin(), windows_.end()};
}

std::shared_ptr<Window> HeadlessHost::window(std::string_view label) {
  std::lock_guard lock(mutex_);
  if (!windows_.count(std::string(label))) return nullptr;
  return std::make_shared<HeadlessWindow>(this, std::string(label));
}

Status HeadlessHost::emit_all(std::string_view event, const Json& payload) {
  std::lock_guard lock(mutex_);
  emitted_.push_back({"*", std::string(event), payload});
  return {};
}

Status HeadlessHost::emit_to(std::string_view label, std::string_view event, const Json& payload) {
  std::lock_guard lock(mutex_);
  emitted_.push_back({std::string(label), std::string(event), payload});
  return {};
}

// The handle is not looked at, so the result is never null. The channel owns a copy of the sink
// and calls it without the host's mutex.
std::shared_ptr<Channel> HeadlessHost::channel(const Json& /*handle*/, std::string_view key) {
  return std::make_shared<SinkChannel>(sink_, std::string(key));
}

void HeadlessDialogs::show_message(const std::string& title, const std::string& text) {
  std::lock_guard lock(mutex_);
  messages_.push_back(title + ": " + text);
}

Result<std::optional<std::string>> HeadlessDialogs::pick_folder(const std::string& /*title*/) {
  {
    std::lock_guard lock(mutex_);
    // The outer optional tells whether a choice was set, the inner one what it is:
    // set_folder_choice(std::nullopt) means cancelled and does not fall through to the
    // environment.
    if (choice_) return *choice_;
  }
  const char* folder = std::getenv("ORBISK_HEADLESS_PICK_FOLDER");
  if (folder && *folder) return std::optional<std::string>(folder);
  return std::optional<std::string>{};
}

void HeadlessDialogs::set_folder_choice(std::optional<std::string> folder) {
  std::lock_guard lock(mutex_);
  choice_ = std::move(folder);
}

std::vector<std::string> HeadlessDialogs::messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

}  // namespace quorvel::platform
