/*
 * Loads the SDK library and runs one session with it, passing records to a single entry point
 * under a selector. The order is load, start, the work of the mode, then finish, or clean_up once
 * something has thrown. image_handle_ and initialised_ record how far the session got, so clean_up
 * undoes only what was reached.
 */
#include "sdk.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>

#include "messages.h"

namespace nefhost {
namespace {

void* open_library() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    // The copy next to the executable wins; if it is absent or fails to load, the bare name goes
    // through the loader's normal search.
    if (void* beside = ::dlopen((exe.parent_path() / kSdkLibraryName).c_str(), RTLD_NOW | RTLD_LOCAL)) {
      return beside;
    }
  }
  return ::dlopen(kSdkLibraryName, RTLD_NOW | RTLD_LOCAL);
}

// The folder part of a path; both separators count, as the main program may
// hand over either.
std::string_view parent_folder(std::string_view path) {
  // "/x/y.icc" gives "/x", "/y.icc" gives "/", and a bare "y.icc" gives an empty folder.
  std::size_t cut = path.find_last_of("/\\");
  if (cut == std::string_view::npos) return {};
  return path.substr(0, cut == 0 ? 1 : cut);
}

std::string work_file_path() {
  // The process id keeps runs going on at the same time from sharing a work file.
  std::filesystem::path name = "quorvel-nikon-" + std::to_string(::getpid()) + ".tmp";
  return (std::filesystem::temp_directory_path() / name).string();
}

}  // namespace

void check_sdk_status(std::int32_t status, std::string_view step) {
  if (status == 0) return;
  // Shown as unsigned, so a status of -1 reads 4294967295.
  throw Failure(std::string(step) + " (SDK code " + std::to_string(static_cast<std::uint32_t>(status)) + ")");
}

void Sdk::load() {
  void* library = open_library();
  if (!library) throw Failure(msg::kLibraryMissing);
  void* entry = ::dlsym(library, kSdkEntryName);
  if (!entry) throw Failure(msg::kNoEntryPoint);
  entry_ = reinterpret_cast<EntryPoint>(entry);
}

void Sdk::start(std::string raw_path, std::string_view profile_path, bool for_info) {
  std::string_view profile_folder = parent_folder(profile_path);
  if (profile_folder.size() >= kTextFieldSize) throw Failure(msg::kProfilePathTooLong);
  std::string work_file = work_file_path();
  if (work_file.size() >= kTextFieldSize) throw Failure(msg::kTempPathTooLong);

  Record<544> init;
  init.put_u32(4, 16777216);
  init.put_u32(8, 2048);
  init.put_text(24, work_file);
  init.put_text(284, profile_folder);
  check_sdk_status(call(selector::kInitialise, init.data()), step::kInitialise);
  // Set at once, so that a failure in any later step still shuts the SDK down.
  initialised_ = true;

  // The open record holds a bare pointer to this text and is passed again in finish, so the text
  // has to live as long as the object.
  raw_path_ = std::move(raw_path);
  open_record_ = Record<32>();
  open_record_.put_u32(8, 8);
  open_record_.put_ptr(16, raw_path_.c_str());
  open_record_.put_u8(28, for_info ? 1 : 0);
  check_sdk_status(call(selector::kOpen, open_record_.data()), step::kOpen);
  image_handle_ = open_record_.u32(4);

  apply_shot_settings();

  Record<12> caps;
  caps.put_u32(4, image_handle_);
  check_sdk_status(call(selector::kCapabilities, caps.data()), step::kCapabilities);
  capabilities_ = caps.u32(8);
}

void Sdk::finish() {
  check_sdk_status(call(selector::kClose, open_record_.data()), step::kClose);
  // Cleared before the shutdown, so that if that fails clean_up does not close the image a second
  // time.
  image_handle_ = 0;
  check_sdk_status(call(selector::kShutdown, nullptr), step::kShutdown);
  initialised_ = false;
}

// Runs after the failure has been reported, so the statuses of these calls are dropped.
void Sdk::clean_up() noexcept {
  if (image_handle_ != 0) {
    Record<32> close;
    close.put_u32(4, image_handle_);
    call(selector::kClose, close.data());
  }
  if (initialised_) call(selector::kShutdown, nullptr);
}

std::int32_t Sdk::set_code(std::uint32_t id, std::uint32_t code) const {
  Record<8> value;
  value.put_u32(4, code);
  return param_call(selector::kSetParameter, id, value);
}

void Sdk::apply_shot_settings() const {
  check_sdk_status(set_code(param::kAsShot, 1), step::kShotSettings);
}

// Looks up the preset for the code first and passes the value found at offset 12 on with the code.
// A refused lookup is returned like a refused setting, so offered_codes treats both as not
// offered.
std::int32_t Sdk::set_white_balance(std::uint32_t code) const {
  std::uint32_t preset_value = 0;
  if (code != kAsShotCode) {
    Record<24> preset;
    preset.put_u32(4, image_handle_);
    preset.put_u32(8, code);
    if (std::int32_t status = call(selector::kWhiteBalancePreset, preset.data()); status != 0) return status;
    preset_value = preset.u32(12);
  }
  Record<24> value;
  value.put_u32(4, code);
  value.put_u32(8, preset_value);
  return param_call(selector::kSetParameter, param::kWhiteBalance, value);
}

ImageInfo Sdk::read_image_info(std::string_view step) const {
  ImageInfo info;
  info.put_u32(4, image_handle_);
  check_sdk_status(call(selector::kReadImageInfo, info.data()), step);
  return info;
}

// Expects a record from read_image_info with just the wanted fields changed, since the whole
// record goes back.
void Sdk::write_image_info(ImageInfo& info, std::string_view step) const {
  check_sdk_status(call(selector::kWriteImageInfo, info.data()), step);
}

}  // namespace nefhost
