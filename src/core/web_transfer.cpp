/*
 * Decides which addresses a download may start from and prepares a libcurl handle held to that
 * rule. The address is checked before the library is opened, so a refused one costs no loading.
 * Opening happens once, and its outcome, failure included, is kept for later transfers.
 */
#include "core/web_transfer.h"

#include <algorithm>
#include <cctype>
#include <mutex>

namespace quorvel::web {

namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char x, char y) {
           // tolower is undefined for negative values, which a plain char may hold.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

CurlLibrary g_curl{};

// Opens libcurl and sets it up, once per process.
const Result<void>& open_curl() {
  // A static local is initialised once even when threads race here; the others wait for the
  // result.
  static const Result<void> opened = []() -> Result<void> {
    g_curl = QV_TRY(open_library<CurlLibrary>(kCurlLibrary));
    if (g_curl.curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return fail("could not set up libcurl");
    return {};
  }();
  return opened;
}

}  // namespace

// The table is empty until open_transfer has succeeded in opening the library.
const CurlLibrary& curl() { return g_curl; }

bool is_loopback_http(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  if (!starts_with_ignoring_case(url, kScheme)) return false;
  std::string_view authority = url.substr(kScheme.size());
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view host = authority;
  // A colon inside brackets is part of an IPv6 address, not a port: "[::1]" stays whole, while
  // "[::1]:99" splits into "[::1]" and "99". An empty port, as in "localhost:", is refused.
  if (std::size_t colon = authority.rfind(':'); colon != std::string_view::npos && authority.back() != ']') {
    host = authority.substr(0, colon);
    if (!all_digits(authority.substr(colon + 1))) return false;
  }
  // Whole-host comparison, so "localhost.example" does not pass.
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

bool may_fetch(std::string_view url, bool allow_loopback_http) {
  return starts_with_ignoring_case(url, "https://") || (allow_loopback_http && is_loopback_http(url));
}

Result<CurlHandle> open_transfer(const std::string& url, bool allow_loopback_http) {
  if (!may_fetch(url, allow_loopback_http)) return fail("the address must use HTTPS: " + url);
  if (const auto& opened = open_curl(); !opened) return fail(opened.error());
  const CurlLibrary& c = curl();
  CurlHandle handle(c.curl_easy_init());
  if (!handle) return fail("could not start an HTTP request");
  CURL* h = handle.get();
  c.curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // The first request may be the allowed loopback server; every redirect is
  // HTTPS whatever the first request was.
  const bool plain = allow_loopback_http && is_loopback_http(url);
#if LIBCURL_VERSION_NUM >= 0x075500
  c.curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, plain ? "http,https" : "https");
  c.curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
#else
  c.curl_easy_setopt(h, CURLOPT_PROTOCOLS, plain ? CURLPROTO_HTTP | CURLPROTO_HTTPS : CURLPROTO_HTTPS);
  c.curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS, CURLPROTO_HTTPS);
#endif
  c.curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  c.curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  // Keeps libcurl from using signals for timeouts, which would disturb a program with several
  // threads.
  c.curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  return handle;
}

}  // namespace quorvel::web
