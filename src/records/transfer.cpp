/*
 * Moves or copies images into a folder, each together with its sidecar record. For each source,
 * transfer_image finds a free name and puts the file there, and carry_sidecar then stores the
 * record under the name the image really got. The order matters because that name is known only
 * after the transfer. Existing images are never replaced, and the first failure ends the run.
 */
#include "records/transfer.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "core/file_ops.h"
#include "core/json.h"
#include "core/os_error.h"
#include "core/paths.h"
#include "core/file_copy.h"
#include "records/sidecar_store.h"
#include "shell/data_dir.h"

namespace quorvel::records {

namespace {

// The last number tried. Counting starts at 2, so a name has 9999 numbered variants before the
// transfer fails.
constexpr int kLastSuffix = 10000;

// The name split for numbering: "a.jpg" -> "a", ".jpg"; ".hidden" and
// "README" are all stem.
struct NameParts {
  std::string stem;
  std::string suffix;
};

// The stem must be valid UTF-8, but an extension that is not is merely dropped from the numbered
// name.
Result<NameParts> split_name(std::string_view name) {
  auto stem = paths::file_stem(name);
  auto extension = paths::extension(name);
  const std::string_view stem_text = stem ? *stem : name;
  if (!is_valid_utf8(stem_text)) return fail(kNoFileName);
  NameParts parts{std::string(stem_text), ""};
  if (extension && is_valid_utf8(*extension)) parts.suffix = "." + std::string(*extension);
  return parts;
}

// A taken name is an outcome and not a failure, so that the caller can go on to the next number.
enum class Outcome { done, name_taken };

// One attempt at one candidate name: a target that exists is reported as
// taken and left alone, so a file created meanwhile is never replaced.
Result<Outcome> transfer_to(const std::string& source, const std::string& target, TransferMode mode) {
  // Errors are told apart by their text, so this works only while the file operations report a
  // bare os_error_text for EEXIST.
  auto taken_or = [](Status status) -> Result<Outcome> {
    if (status) return Outcome::done;
    if (status.error() == os_error_text(EEXIST)) return Outcome::name_taken;
    return std::move(status).failure();
  };
  if (mode == TransferMode::move) {
    Status renamed = fs::rename_noreplace(source, target);
    if (renamed) return Outcome::done;
    if (renamed.error() == os_error_text(EEXIST)) return Outcome::name_taken;
    // Across file systems: copy, then remove the original.
    Outcome copied = QV_TRY(taken_or(fs::copy_file(source, target)));
    if (copied == Outcome::name_taken) return copied;
    // The original goes only after the copy has succeeded.
    QV_CHECK(fs::remove_file(source));
    return Outcome::done;
  }
  return taken_or(fs::copy_file(source, target));
}

// The plain name is tried first, then numbered ones: with a.jpg and a_2.jpg present, the image
// becomes a_3.jpg. The exists tests only save attempts; transfer_to has the final say. The name is
// split only when a number is needed.
Result<std::string> transfer_image(const std::string& source, std::string_view name, const std::string& destination,
                                   TransferMode mode) {
  std::string candidate = paths::join(destination, name);
  if (!fs::exists(candidate) && QV_TRY(transfer_to(source, candidate, mode)) == Outcome::done) return candidate;
  const NameParts parts = QV_TRY(split_name(name));
  for (int n = 2; n <= kLastSuffix; ++n) {
    candidate = paths::join(destination, parts.stem + "_" + std::to_string(n) + parts.suffix);
    if (fs::exists(candidate)) continue;
    if (QV_TRY(transfer_to(source, candidate, mode)) == Outcome::done) return candidate;
  }
  return fail(kNoFreeName);
}

// An image without a sidecar is normal and counts as success. The caller must have checked that
// source has a file name, which is dereferenced here.
Status carry_sidecar(const std::string& source, const std::string& target, TransferMode mode) {
  const std::string folder = photo_folder_of(source);
  const std::string sidecar_name = std::string(*paths::file_name(source)) + ".json";
  std::string source_sidecar = shell::folder_data_path(folder, sidecar_name);
  struct stat st;
  if (::stat(source_sidecar.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  QV_CHECK(shell::folder_data_dir(photo_folder_of(target)));
  // Within one folder that step may have merged a legacy data folder, which
  // moves the record it holds.
  source_sidecar = shell::folder_data_path(folder, sidecar_name);
  const std::string target_sidecar = *sidecar_path(target);
  if (mode == TransferMode::move) {
    // Replacing is acceptable because the image name was free until this transfer. If the rename
    // fails, for example across file systems, the copy takes its place and the removal below
    // clears the source record.
    if (!fs::rename(source_sidecar, target_sidecar)) QV_CHECK(fs::copy_file(source_sidecar, target_sidecar, {.replace = true}));
    return remove_sidecar_files(source);
  }
  return fs::copy_file(source_sidecar, target_sidecar, {.replace = true});
}

}  // namespace

// Nothing is rolled back: after a failure, images already transferred stay at the destination,
// including one whose sidecar could not be carried.
Result<std::vector<std::string>> transfer_images_body(const std::vector<std::string>& image_paths,
                                                      const std::string& destination, TransferMode mode) {
  struct stat st;
  if (paths::has_nul(destination) || ::stat(destination.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return fail(kDestinationMissing);
  std::vector<std::string> moved;
  for (const auto& source : image_paths) {
    if (paths::has_nul(source) || ::stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      return fail(kTransferFileNotFound + source);
    auto name = paths::file_name(source);
    if (!name) return fail(kNoFileName);
    const std::string target = QV_TRY(transfer_image(source, *name, destination, mode));
    if (Status carried = carry_sidecar(source, target, mode); !carried)
      return fail(kSidecarNotCarried + source + ": " + carried.error());
    moved.push_back(target);
  }
  return moved;
}

}  // namespace quorvel::records
