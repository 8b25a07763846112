#pragma once
// One sidecar record per image, stored as pretty JSON in the data folder of the
// image's own folder ("quorvel/<file name>.json"; the legacy "orbisk" folder is
// still read), and the bodies of the four sidecar commands.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "records/sidecar.h"

namespace quorvel::records {

inline constexpr const char* kImageNotFound = "image not found: ";

// The folder holding the image; "." for a bare file name.
std::string photo_folder_of(std::string_view image_path);

// The sidecar file in "quorvel", computed without touching the disk; none when
// the path has no file name.
std::optional<std::string> sidecar_path(std::string_view image_path);

// The stored record, normalised; none when the image has no sidecar file.
Result<std::optional<Sidecar>> load_sidecar_file(const std::string& image_path);

// Writes the normalised record (the caller's stays as it is).
Status save_sidecar_file(const std::string& image_path, const Sidecar& record);

// Removes the current and the legacy sidecar file, each when present.
Status remove_sidecar_files(const std::string& image_path);

// `load_sidecars`: every path once, its record or null when it has none or it
// cannot be read. Runs the loads in parallel.
std::map<std::string, std::optional<Sidecar>> load_sidecar_files(const std::vector<std::string>& image_paths);

// The body of `save_sidecar` once its write permit is held: a damaged stored
// record fails and stays as it is; a JPEG whose rating or label changed gets
// them in its XMP too (a failure there fails the command, the record stays
// saved).
Status save_sidecar_record(const std::string& image_path, const Sidecar& received);

// The body of `delete_sidecar` once its write permit is held: the record goes
// back to the defaults by being removed. A JPEG whose stored record had a
// rating or label carries them in its XMP (the save put them there), so rating
// 0 and no label are written into it first; the record is removed even when
// that fails, and the failure is reported (the next delete finds no marks).
Status delete_sidecar_record(const std::string& image_path);

}  // namespace quorvel::records
