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

#include "core/opened_library.h"
#include "core/result.h"

namespace quorvel::web {

// "http://127.0.0.1:8080/...", "http://localhost/...", "http://[::1]:99/...":
// no user part, no other host.
bool is_loopback_http(std::string_view url);

// Whether a download may begin at `url`.
bool may_fetch(std::string_view url, bool allow_loopback_http);

// libcurl, opened with the first transfer rather than linked (opened_library.h):
// most runs download nothing, and libcurl with the TLS, Kerberos, LDAP and SSH
// libraries beneath it was a quarter of every process's start-up.
#define QV_CURL_FUNCTIONS(F)                                                                       \
  F(curl_global_init) F(curl_easy_init) F(curl_easy_setopt) F(curl_easy_perform) F(curl_easy_getinfo) \
  F(curl_easy_strerror) F(curl_easy_cleanup) F(curl_slist_append) F(curl_slist_free_all)
QV_LIBRARY_TABLE(CurlLibrary, QV_CURL_FUNCTIONS);

// The library's soname: the package depends on it by name, as no link does.
inline constexpr const char* kCurlLibrary = "libcurl.so.4";

// The opened library; open_transfer opens it, so it is there whenever a
// handle is.
const CurlLibrary& curl();

struct CurlCleanup {
  void operator()(CURL* handle) const { curl().curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlCleanup>;

// A libcurl handle for one GET of `url` under the rule (libcurl is opened and
// set up once per process): the address, the protocols, redirects followed (at
// most ten) and no signals. A failure when the address may not be fetched, or
// libcurl cannot be opened or has no handle to give.
Result<CurlHandle> open_transfer(const std::string& url, bool allow_loopback_http);

}  // namespace quorvel::web
