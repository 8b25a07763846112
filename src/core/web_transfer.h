#pragma once
// The one rule of every download the program makes (the update manifest and
// package, the model file): HTTPS, and a redirect never leads away from HTTPS,
// not to plain HTTP, FTP, a local file or any other scheme. Plain HTTP is
// spoken only for a first request to a test server on this machine's loopback
// address, and only where the caller allows it.

#include <memory>
#include <string>
#include <string_view>

#include <curl/curl.h>

#include "core/result.h"

namespace quorvel::web {

// "http://127.0.0.1:8080/...", "http://localhost/...", "http://[::1]:99/...":
// no user part, no other host.
bool is_loopback_http(std::string_view url);

// Whether a download may begin at `url`.
bool may_fetch(std::string_view url, bool allow_loopback_http);

struct CurlCleanup {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using CurlHandle = std::unique_ptr<CURL, CurlCleanup>;

// A libcurl handle for one GET of `url` under the rule (libcurl is set up once
// per process): the address, the protocols, redirects followed (at most ten)
// and no signals. A failure when the address may not be fetched or libcurl has
// no handle to give.
Result<CurlHandle> open_transfer(const std::string& url, bool allow_loopback_http);

}  // namespace quorvel::web
