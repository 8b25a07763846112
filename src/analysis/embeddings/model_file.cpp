/*
 * Decides which model file a pass may load and whether a downloaded one is the file its record
 * pins. The downloaded model goes through `installed_model_path` to `is_verified_model_file`,
 * which compares length first and SHA-256 second; the installed MobileNetV3 file only has to be
 * present. Digests are kept per path together with the file's identity, and
 * `remember_model_digest` fills the same map after a download. The digest map and the resource
 * folder each have their own mutex. `set_model_resource_folder` has to run before the MobileNetV3
 * path can be resolved.
 */
#include "analysis/embeddings/model_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "core/file_ops.h"
#include "core/paths.h"
#include "core/sha256.h"
#include "shell/app_folders.h"

namespace quorvel::analysis {

namespace {

// The change time is compared besides the modification time because a program can set the latter
// back, while a write still moves the former.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{}, changed{};
  bool operator==(const FileIdentity& o) const {
    return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
           modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
           changed.tv_nsec == o.changed.tv_nsec;
  }
};

std::optional<FileIdentity> identity_of(const std::string& path) {
  struct stat info {};
  if (!fs::is_regular_file(path) || ::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

// Reads in pieces of 1 MiB, so a model of some 88 MB is never held whole in memory. An interrupted
// read is repeated; another read error gives none rather than the digest of a part.
std::optional<std::string> digest_of_file(const std::string& path) {
  auto file = fs::ReadableFile::open(path);
  if (!file) return std::nullopt;
  Sha256 digest;
  std::vector<char> buffer(std::size_t(1) << 20);
  for (;;) {
    const ssize_t n = ::read(file->fd(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    digest.update(std::string_view(buffer.data(), std::size_t(n)));
  }
  auto hex = digest.hex();
  if (!hex) return std::nullopt;
  return std::move(*hex);
}

// Keeps the digest itself and not a verdict, so a spec with another expected digest can be checked
// without a new read.
struct KnownDigest {
  FileIdentity identity;
  std::string digest;
};

// Held while a file is hashed, so that two callers asking at once read it once.
std::mutex g_known_mutex;
std::map<std::string, KnownDigest> g_known;

}  // namespace

// The length test comes first and spares a file of the wrong size the hashing. The identity is
// taken before the read and again after it, and the digest is kept only when both agree; otherwise
// an old digest could be tied to new content.
bool is_verified_model_file(const std::string& path, const ModelSpec& spec) {
  const auto identity = identity_of(path);
  if (!identity || std::uint64_t(identity->size) != spec.expected_size) return false;
  std::lock_guard lock(g_known_mutex);
  if (auto known = g_known.find(path); known != g_known.end() && known->second.identity == *identity)
    return known->second.digest == spec.expected_sha256;
  const auto digest = digest_of_file(path);
  if (!digest) return false;
  // A file that changed while it was read is read again next time.
  if (identity_of(path) == identity) g_known[path] = KnownDigest{*identity, *digest};
  return *digest == spec.expected_sha256;
}

// The caller vouches for the digest, which is not recomputed here. If the file cannot be
// identified, an older entry for the path is dropped.
void remember_model_digest(const std::string& path, const std::string& digest) {
  const auto identity = identity_of(path);
  std::lock_guard lock(g_known_mutex);
  if (identity)
    g_known[path] = KnownDigest{*identity, digest};
  else
    g_known.erase(path);
}

namespace {

constexpr const char* kDinoPath =
    "/onnx-community/dinov2-small/resolve/8b1f705a3a7f6f062f6bdd21986c1583d3ef105d/onnx/model.onnx";
constexpr const char* kDinoServer = "https://huggingface.co";
constexpr std::uint64_t kDinoSize = 88532934;
constexpr const char* kDinoSha256 = "f22797eabf810a75e41de68d378541ebea372122b25c4ce3ef25ff618250c20a";

std::mutex g_resource_mutex;
std::optional<std::string> g_resource_folder;

bool is_present(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

// The environment is read at each call, and an empty variable counts as unset. The expected length
// stays the built-in one even when address and digest are replaced, so a substitute file must also
// have 88532934 bytes.
ModelSpec dinov2_small_spec() {
  ModelSpec spec{"dinov2Small", "dinov2_small.onnx", std::string(kDinoServer) + kDinoPath, kDinoSha256, kDinoSize};
  if (const char* url = std::getenv("ORBISK_MODEL_URL"); url && *url) {
    spec.download_url = url;
    spec.allow_loopback_http = true;
  }
  if (const char* digest = std::getenv("ORBISK_MODEL_SHA256"); digest && *digest) spec.expected_sha256 = digest;
  return spec;
}

bool set_model_resource_folder(std::string folder) {
  std::lock_guard lock(g_resource_mutex);
  if (g_resource_folder) return false;
  g_resource_folder = std::move(folder);
  return true;
}

void reset_model_resource_folder_for_tests() {
  std::lock_guard lock(g_resource_mutex);
  g_resource_folder.reset();
}

// The two models are held to different standards: DINOv2-small must match its digest, MobileNetV3
// must merely exist.
std::optional<std::string> resolve_model_path(EmbeddingModel model) {
  if (model == EmbeddingModel::DinoV2Small) return installed_model_path(dinov2_small_spec());
  std::string path;
  {
    std::lock_guard lock(g_resource_mutex);
    // Without a resource folder the model is missing: a file of that name in
    // whatever folder the program was started from is not the installed one.
    if (!g_resource_folder) return std::nullopt;
    path = paths::join(*g_resource_folder, kMobileNetFileName);
  }
  if (!is_present(path)) return std::nullopt;
  return path;
}

std::optional<std::string> installed_model_path(const ModelSpec& spec) {
  const std::string* folder = shell::model_folder();
  if (!folder) return std::nullopt;
  const std::string path = paths::join(*folder, spec.file_name);
  // A file of the right length but other content is absent, so that the next
  // download replaces it.
  if (!is_verified_model_file(path, spec)) return std::nullopt;
  return path;
}

}  // namespace quorvel::analysis
