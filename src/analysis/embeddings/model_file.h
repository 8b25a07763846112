#pragma once
// The model files: where the installed MobileNetV3 file and the downloaded
// DINOv2-small file are found, and whether a downloaded file is the one its
// model record pins. A file of the right length is not enough (a damaged or
// foreign file would count as installed, and the program could never repair
// it), so the file is hashed: once per process for as long as it stays the
// same file.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace quorvel::analysis {

enum class EmbeddingModel { MobileNetV3, DinoV2Small };

inline constexpr const char* kMobileNetFileName = "mobilenetv3_features.onnx";

// The one downloadable model, with the digest of the file at the pinned
// revision built in. Tests replace the address and the digest with the
// environment variables ORBISK_MODEL_URL and ORBISK_MODEL_SHA256.
struct ModelSpec {
  std::string id;
  std::string file_name;
  std::string download_url;
  std::string expected_sha256;  // 64 lower-case hex digits
  std::uint64_t expected_size = 0;
  // Plain HTTP to a test server on this machine's loopback address; set only
  // for an address given by ORBISK_MODEL_URL (the built-in one is HTTPS).
  bool allow_loopback_http = false;
};
ModelSpec dinov2_small_spec();

// The application's resource folder, where the MobileNetV3 file is installed;
// set once per process (false when already set).
bool set_model_resource_folder(std::string folder);
void reset_model_resource_folder_for_tests();

std::optional<std::string> resolve_model_path(EmbeddingModel model);
// The downloaded file in the model folder, only when its length and SHA-256
// digest are the expected ones.
std::optional<std::string> installed_model_path(const ModelSpec& spec);

// Whether `path` is a regular file of the record's length and digest. The
// digest is kept with the file's identity (device, inode, length, change and
// modification times), so the file is read again only after it was replaced
// or written to.
bool is_verified_model_file(const std::string& path, const ModelSpec& spec);

// The digest of a file just written and checked, kept so that the file is not
// read again for it.
void remember_model_digest(const std::string& path, const std::string& digest);

}  // namespace quorvel::analysis
