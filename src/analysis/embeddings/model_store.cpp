#include "analysis/embeddings/model_store.h"

#include <chrono>
#include <mutex>
#include <optional>

#include "analysis/embeddings/model_file.h"
#include "core/atomic_file.h"
#include "core/paths.h"
#include "core/sha256.h"
#include "core/web_transfer.h"
#include "shell/app_folders.h"

namespace quorvel::analysis {

namespace {

constexpr long kConnectSeconds = 30;
constexpr long kResponseHeadSeconds = 60;
constexpr auto kBodyTime = std::chrono::seconds(1800);
constexpr long kChunkBytes = 65536;

std::mutex g_download_lock;

// The body as it streams in: counted, digested and written to the part file,
// which takes the model file's name only once the whole file checks out and
// is removed on every other way out.
struct Transfer {
  const ModelSpec* spec = nullptr;
  const shell::CancelFlag* cancel = nullptr;
  const std::shared_ptr<platform::Channel>* progress = nullptr;
  std::string target;
  std::optional<fs::AtomicFile> part;
  Sha256 digest;
  std::uint64_t total = 0;
  std::uint64_t last_percent = 0;
  std::optional<std::chrono::steady_clock::time_point> body_started;
  std::optional<std::string> failure;  // a failure of our own that ended the transfer

  bool cancelled() const { return *cancel && (*cancel)->load(); }

  bool open_part() {
    fs::AtomicWriteOptions options;
    options.temporary_path = target + ".part";  // a part file left by a crash is truncated
    auto file = fs::AtomicFile::create(target, options);
    if (!file) {
      failure = file.error();
      return false;
    }
    part = std::move(*file);
    if (cancelled()) {
      failure = kDownloadCancelled;
      return false;
    }
    return true;
  }

  bool take(const char* data, std::size_t size) {
    total += size;
    if (total > spec->expected_size) {
      failure = kModelSizeMismatch;
      return false;
    }
    digest.update(std::string_view(data, size));
    if (auto written = part->write(std::string_view(data, size)); !written) {
      failure = written.error();
      return false;
    }
    const std::uint64_t percent = std::min<std::uint64_t>(total * 100 / std::max<std::uint64_t>(spec->expected_size, 1), 100);
    if (percent > last_percent) {
      last_percent = percent;
      if (*progress) {
        try {
          (*progress)->send(Json(percent));
        } catch (...) {
          // A page that went away does not stop the download.
        }
      }
    }
    if (cancelled()) {
      failure = kDownloadCancelled;
      return false;
    }
    return true;
  }
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  if (!transfer.part && !transfer.open_part()) return 0;
  if (!transfer.body_started) transfer.body_started = std::chrono::steady_clock::now();
  // Deliveries are at most the buffer size, 64 KiB: one read each.
  return transfer.take(data, bytes) ? bytes : 0;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& transfer = *static_cast<Transfer*>(user);
  // The whole body has its own time limit; there is no overall one.
  if (transfer.body_started && std::chrono::steady_clock::now() - *transfer.body_started > kBodyTime) return 1;
  return 0;
}

}  // namespace

Result<std::string> download_model(const ModelSpec& spec, const shell::CancelFlag& cancel,
                                   const std::shared_ptr<platform::Channel>& progress) {
  std::lock_guard download_lock(g_download_lock);
  if (auto installed = installed_model_path(spec)) return *installed;
  const std::string* folder = shell::model_folder();
  if (!folder) return fail(kNoModelFolder);
  QV_CHECK(fs::create_dirs(*folder));

  Transfer transfer;
  transfer.spec = &spec;
  transfer.cancel = &cancel;
  transfer.progress = &progress;
  transfer.target = paths::join(*folder, spec.file_name);

  auto curl = web::open_transfer(spec.download_url, spec.allow_loopback_http);
  if (!curl) return fail(std::string(kDownloadFailed) + curl.error());
  char error_text[CURL_ERROR_SIZE] = {};
  CURL* h = curl->get();
  const web::CurlLibrary& c = web::curl();
  c.curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  c.curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  c.curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  c.curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
  // Waiting for the response head, and any later stall, is bounded by a
  // minimum rate of one byte per minute.
  c.curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  c.curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kResponseHeadSeconds);
  c.curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kChunkBytes);
  c.curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  c.curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  c.curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  c.curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  c.curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);

  // Every failure drops the part file (closed and removed with `transfer`).
  const CURLcode code = c.curl_easy_perform(h);
  if (transfer.failure) return fail(*transfer.failure);
  if (code != CURLE_OK) return fail(std::string(kDownloadFailed) + (*error_text ? error_text : c.curl_easy_strerror(code)));
  if (!transfer.part && !transfer.open_part()) return fail(*transfer.failure);
  const std::string digest = QV_TRY(transfer.digest.hex());
  if (transfer.total != spec.expected_size || digest != spec.expected_sha256) return fail(kModelVerifyFailed);
  // Forced to the disk, then renamed over a model file of that name.
  QV_CHECK(transfer.part->commit());
  remember_model_digest(transfer.target, digest);
  return transfer.target;
}

}  // namespace quorvel::analysis
