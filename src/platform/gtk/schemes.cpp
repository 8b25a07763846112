// app:// serves the embedded front end; asset:// serves local files to the page
// (GET of regular files only).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>

#include "core/paths.h"
#include "platform/gtk/gtk_desktop.h"
#include "platform/gtk/page_protocol.h"

namespace quorvel::platform {

namespace {

GQuark scheme_error_quark() { return g_quark_from_static_string("orbisk-scheme-error"); }

void finish_error(WebKitURISchemeRequest* request, int code, const std::string& message) {
  GError* error = g_error_new_literal(scheme_error_quark(), code, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void finish(WebKitURISchemeRequest* request, GInputStream* stream, gint64 length, const std::string& content_type,
            bool cross_origin) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  // The pages read pixels of local images (canvas, worker thumbnails): the
  // program's own origin may read this scheme's responses.
  if (cross_origin) soup_message_headers_append(headers, "Access-Control-Allow-Origin", kAppOrigin);
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// The raw (still percent-encoded) path of a localhost address of the scheme,
// or none for any other host.
std::optional<std::string> localhost_path(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  GUri* parsed = uri ? g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr) : nullptr;
  if (!parsed) return std::nullopt;
  std::optional<std::string> path;
  const char* host = g_uri_get_host(parsed);
  if (host && g_ascii_strcasecmp(host, "localhost") == 0) path = g_uri_get_path(parsed);
  g_uri_unref(parsed);
  return path;
}

void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
  static_cast<GtkDesktop*>(data)->serve_app(request);
}

void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
  static_cast<GtkDesktop*>(data)->serve_asset(request);
}

}  // namespace

std::string asset_content_type(std::string_view path) {
  std::string extension = paths::lower_extension(path);
  struct Kind {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr Kind kKinds[] = {
      {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"png", "image/png"},   {"webp", "image/webp"},
      {"gif", "image/gif"},  {"avif", "image/avif"}, {"heic", "image/heic"}, {"heif", "image/heif"},
      {"tif", "image/tiff"}, {"tiff", "image/tiff"}, {"bmp", "image/bmp"},   {"svg", "image/svg+xml"},
      {"json", "application/json"}, {"txt", "text/plain"},
  };
  for (const Kind& kind : kKinds)
    if (extension == kind.extension) return std::string(kind.type);
  return "application/octet-stream";
}

void GtkDesktop::serve_app(WebKitURISchemeRequest* request) {
  auto path = localhost_path(request);
  if (!path) return finish_error(request, 404, "asset not found: unknown host");
  auto served = serve_app_path(context_.resources, *path);
  if (!served) return finish_error(request, 404, served.error());
  gsize size = served->bytes.size();
  GBytes* bytes = g_bytes_new(served->bytes.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  finish(request, stream, static_cast<gint64>(size), served->content_type, false);
  g_object_unref(stream);
}

void GtkDesktop::serve_asset(WebKitURISchemeRequest* request) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method && g_ascii_strcasecmp(method, "GET") != 0) return finish_error(request, 405, "only GET is served");
  auto raw = localhost_path(request);
  if (!raw) return finish_error(request, 404, "asset not found: unknown host");
  std::string path = percent_decode(*raw);
  if (!paths::is_absolute(path) || paths::has_nul(path)) return finish_error(request, 400, "not an absolute path");
  if (!asset_path_in_scope(context_.definition.asset_scope, path))
    return finish_error(request, 403, "outside the asset scope: " + path);
  // Opened without blocking so that a FIFO cannot hold the main thread; only a
  // regular file is served.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return finish_error(request, 404, "file not found: " + path);
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return finish_error(request, 403, "not a regular file: " + path);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  GInputStream* stream = g_unix_input_stream_new(fd, TRUE);
  finish(request, stream, static_cast<gint64>(info.st_size), asset_content_type(path), true);
  g_object_unref(stream);
}

void install_schemes(GtkDesktop& desktop, WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, kAppScheme, on_app_request, &desktop, nullptr);
  webkit_web_context_register_uri_scheme(context, kAssetScheme, on_asset_request, &desktop, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const char* scheme : {kAppScheme, kAssetScheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
}

}  // namespace quorvel::platform
