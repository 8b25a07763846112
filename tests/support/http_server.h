#pragma once
// A local HTTP/1.1 server on 127.0.0.1 for the download tests: it answers one
// connection at a time from a table of routes and redirects and closes every
// connection after its reply.

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace quorvel::testing {

// A TCP socket listening on 127.0.0.1 at a port the system chose.
struct LoopbackSocket {
  int fd = -1;
  int port = 0;
};
LoopbackSocket listen_on_loopback();

struct Route {
  int status = 200;
  std::string body;
  bool content_length = true;
};

class HttpServer {
 public:
  HttpServer();
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::string url(const std::string& path) const;
  void route(const std::string& path, Route route);
  // Answers `path` with a redirect of that status to `location`.
  void redirect(const std::string& path, int status, const std::string& location);
  // Unknown paths get 404.
  bool requested(const std::string& path);
  // The request headers (lower-case names) of the last request for `path`.
  std::map<std::string, std::string> headers_of(const std::string& path);
  int requests() const { return requests_; }
  // From now on, the reply to request n waits until n requests were released.
  void hold_replies() { held_ = true; }
  void release_one() { ++released_; }

 private:
  void serve();
  void answer(int client);

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::atomic<bool> held_{false};
  std::atomic<int> released_{0};
  std::mutex mutex_;
  std::map<std::string, Route> routes_;
  std::map<std::string, std::pair<int, std::string>> redirects_;
  std::map<std::string, std::map<std::string, std::string>> headers_;
  std::thread thread_;
};

}  // namespace quorvel::testing
