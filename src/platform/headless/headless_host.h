#pragma once
// The window layer without windows: for orbisk-call and tests. It reports a set
// of window labels it is told about, records emitted events, and turns every
// channel argument into a sink (stderr JSON lines by default).

#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "platform/window_host.h"

namespace quorvel::platform {

struct EmittedEvent {
  std::string target;  // "*" for all windows
  std::string event;
  Json payload;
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
};

}  // namespace quorvel::platform
