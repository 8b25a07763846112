#include "support/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>

namespace quorvel::testing {

LoopbackSocket listen_on_loopback() {
  LoopbackSocket socket;
  socket.fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(socket.fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(socket.fd, reinterpret_cast<sockaddr*>(&address), &length);
  socket.port = ntohs(address.sin_port);
  ::listen(socket.fd, 16);
  return socket;
}

HttpServer::HttpServer() {
  // The test server is local: a proxy from the environment must not stand between.
  ::setenv("NO_PROXY", "127.0.0.1", 1);
  const LoopbackSocket socket = listen_on_loopback();
  fd_ = socket.fd;
  port_ = socket.port;
  thread_ = std::thread([this] { serve(); });
}

HttpServer::~HttpServer() {
  stop_ = true;
  thread_.join();
  ::close(fd_);
}

std::string HttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpServer::route(const std::string& path, Route route) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::move(route);
}

void HttpServer::redirect(const std::string& path, int status, const std::string& location) {
  std::lock_guard lock(mutex_);
  redirects_[path] = {status, location};
}

bool HttpServer::requested(const std::string& path) {
  std::lock_guard lock(mutex_);
  return headers_.count(path) > 0;
}

std::map<std::string, std::string> HttpServer::headers_of(const std::string& path) {
  std::lock_guard lock(mutex_);
  return headers_[path];
}

void HttpServer::serve() {
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int client = ::accept(fd_, nullptr, nullptr);
    if (client < 0) continue;
    answer(client);
    ::close(client);
  }
}

void HttpServer::answer(int client) {
  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    request.append(buffer, static_cast<std::size_t>(n));
  }
  const int number = ++requests_;
  std::string line = request.substr(0, request.find("\r\n"));
  std::string path = line.substr(line.find(' ') + 1);
  path = path.substr(0, path.find(' '));
  std::map<std::string, std::string> headers;
  std::size_t at = request.find("\r\n") + 2;
  while (true) {
    const std::size_t end = request.find("\r\n", at);
    if (end == std::string::npos || end == at) break;
    const std::string header = request.substr(at, end - at);
    std::string name = header.substr(0, header.find(':'));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    headers[name] = header.substr(header.find(':') + 2);
    at = end + 2;
  }
  Route route{404, "not found", true};
  std::string location;
  {
    std::lock_guard lock(mutex_);
    headers_[path] = headers;
    if (auto it = routes_.find(path); it != routes_.end()) route = it->second;
    if (auto it = redirects_.find(path); it != redirects_.end()) {
      route = Route{it->second.first, "", true};
      location = it->second.second;
    }
  }
  while (held_ && released_ < number && !stop_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::string reply = "HTTP/1.1 " + std::to_string(route.status) + " Status\r\nConnection: close\r\n";
  if (route.content_length && route.status != 204) reply += "Content-Length: " + std::to_string(route.body.size()) + "\r\n";
  if (!location.empty()) reply += "Location: " + location + "\r\n";
  reply += "\r\n";
  if (route.status != 204) reply += route.body;
  for (std::size_t sent = 0; sent < reply.size();) {
    const ssize_t n = ::send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
  // The client reads to the end before the connection closes.
  ::shutdown(client, SHUT_WR);
  while (::recv(client, buffer, sizeof buffer, 0) > 0) {
  }
}

}  // namespace quorvel::testing
