// The stand-in for the maker's image SDK: one exported entry point taking a
// selector and a record. Every record's size and fixed fields are checked, so
// a caller with a wrong layout gets an error status instead of a result.

#include <fcntl.h>
#include <lcms2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "raw_image.h"
#include "status.h"
#include "test_hooks.h"

namespace nkstandin {
namespace {

constexpr std::uint32_t kColourFormatRgb = 32;
constexpr std::uint32_t kInfoTag = 0x46494B4E;  // "NKIF"
constexpr std::size_t kTextField = 260;

// Little-endian fields of a caller's record.
std::uint64_t get_le(const void* record, std::size_t at, std::size_t width) {
  const auto* b = static_cast<const std::uint8_t*>(record) + at;
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v |= std::uint64_t{b[i]} << (8 * i);
  return v;
}
void put_le(void* record, std::size_t at, std::uint64_t v, std::size_t width) {
  auto* b = static_cast<std::uint8_t*>(record) + at;
  for (std::size_t i = 0; i < width; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t get_u32(const void* r, std::size_t at) { return static_cast<std::uint32_t>(get_le(r, at, 4)); }
std::int32_t get_i32(const void* r, std::size_t at) { return static_cast<std::int32_t>(get_u32(r, at)); }
std::uint8_t get_u8(const void* r, std::size_t at) { return static_cast<std::uint8_t>(get_le(r, at, 1)); }
void* get_ptr(const void* r, std::size_t at) { return reinterpret_cast<void*>(get_le(r, at, 8)); }
double get_f64(const void* r, std::size_t at) {
  std::uint64_t bits = get_le(r, at, 8);
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}
void put_u32(void* r, std::size_t at, std::uint32_t v) { put_le(r, at, v, 4); }
void put_f64(void* r, std::size_t at, double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  put_le(r, at, bits, 8);
}

bool has_size(const void* r, std::uint32_t size) { return r && get_u32(r, 0) == size; }

bool is_zero(const void* r, std::size_t at, std::size_t count) {
  const auto* b = static_cast<const std::uint8_t*>(r) + at;
  for (std::size_t i = 0; i < count; ++i)
    if (b[i]) return false;
  return true;
}

// A NUL-terminated text within a 260-byte field.
std::optional<std::string> get_text(const void* r, std::size_t at) {
  const char* text = static_cast<const char*>(r) + at;
  const void* end = std::memchr(text, 0, kTextField);
  if (!end) return std::nullopt;
  return std::string(text, static_cast<const char*>(end));
}

std::size_t value_size(std::uint32_t id) {
  switch (id) {
    case 1: case 2: case 32: case 8192: return 8;
    case 4: case 16: return 16;
    case 8: return 24;
    case 64: return 496;
    default: return 0;
  }
}

class StandIn {
 public:
  std::int32_t call(std::uint32_t selector, void* record) {
    std::lock_guard lock(mutex_);
    bool hooks_ok = true;
    if (selector == 1) hooks_ok = hooks_.load_from_environment();
    if (auto forced = hooks_.on_call(selector, call_id(selector, record))) return *forced;
    if (!hooks_ok) return kBadTestHook;
    switch (selector) {
      case 1: return initialise(record);
      case 2: return shut_down(record);
      case 3: return open(record);
      case 4: return close(record);
      case 16: return capabilities(record);
      case 17: return read_info(record);
      case 18: return develop(record);
      case 24: return preset(record);
      case 128: return picture_controls(record);
      case 272: return set_parameter(record);
      case 273: return write_info(record);
      case 279: return output_profile(record);
      case 528: return get_parameter(record);
      default: return kUnknownSelector;
    }
  }

 private:
  static std::optional<std::uint32_t> call_id(std::uint32_t selector, const void* record) {
    bool keyed = selector == 272 || selector == 528 || selector == 24;
    if (!keyed || !has_size(record, 24)) return std::nullopt;
    return get_u32(record, 8);
  }

  std::uint32_t caps() const { return hooks_.capabilities.value_or(image_->offers().capabilities); }
  bool can(std::uint32_t bit) const { return caps() & bit; }

  // Checks the size, the initialisation and the handle at offset 4.
  Status check_image_record(const void* r, std::uint32_t size) const {
    if (!has_size(r, size)) return kBadRecord;
    if (!initialised_) return kNotInitialised;
    if (!image_ || get_u32(r, 4) != handle_) return kBadHandle;
    return kOk;
  }

  Status initialise(void* r) {
    if (!has_size(r, 544) || get_u32(r, 4) != 16777216 || get_u32(r, 8) != 2048 || !is_zero(r, 12, 12)) {
      return kBadRecord;
    }
    auto work_file = get_text(r, 24);
    auto profile_folder = get_text(r, 284);
    if (!work_file || work_file->empty() || !profile_folder) return kBadRecord;
    if (initialised_) return kAlreadyInitialised;
    if (Status s = take_work_file(*work_file); s != kOk) return s;
    if (Status s = wait_at_barrier(); s != kOk) {
      release_work_file();
      return s;
    }
    initialised_ = true;
    return kOk;
  }

  // The work file is this run's alone: locked while the SDK is up, holding
  // the process id, removed at shutdown.
  Status take_work_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return kWorkFile;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      return kWorkFile;
    }
    std::string owner = std::to_string(::getpid());
    if (::ftruncate(fd, 0) != 0 || ::write(fd, owner.data(), owner.size()) != static_cast<ssize_t>(owner.size())) {
      ::close(fd);
      return kWorkFile;
    }
    work_fd_ = fd;
    work_file_ = path;
    return kOk;
  }

  bool work_file_intact() const {
    char buf[32] = {};
    ssize_t n = ::pread(work_fd_, buf, sizeof buf - 1, 0);
    struct stat by_fd {}, by_path {};
    return n > 0 && std::to_string(::getpid()) == std::string(buf, static_cast<std::size_t>(n)) &&
           ::fstat(work_fd_, &by_fd) == 0 && ::stat(work_file_.c_str(), &by_path) == 0 &&
           by_fd.st_ino == by_path.st_ino;
  }

  void release_work_file() {
    ::unlink(work_file_.c_str());
    ::close(work_fd_);
    work_fd_ = -1;
  }

  Status wait_at_barrier() const {
    if (hooks_.barrier_count == 0) return kOk;
    namespace fs = std::filesystem;
    std::error_code ec;
    std::string mark = hooks_.barrier_dir + "/" + std::to_string(::getpid());
    if (int fd = ::open(mark.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644); fd >= 0) ::close(fd);
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < give_up) {
      unsigned present = 0;
      for (auto it = fs::directory_iterator(hooks_.barrier_dir, ec); !ec && it != fs::directory_iterator();
           it.increment(ec)) {
        ++present;
      }
      if (!ec && present >= hooks_.barrier_count) return kOk;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return kBadTestHook;
  }

  Status shut_down(void* r) {
    if (r) return kBadRecord;
    if (!initialised_) return kNotInitialised;
    image_.reset();
    handle_ = 0;
    bool intact = work_file_intact();
    release_work_file();
    initialised_ = false;
    return intact ? kOk : kWorkFile;
  }

  Status open(void* r) {
    if (!has_size(r, 32) || get_u32(r, 8) != 8 || !is_zero(r, 12, 4) || !get_ptr(r, 16) || !is_zero(r, 24, 4) ||
        get_u8(r, 28) > 1 || !is_zero(r, 29, 3)) {
      return kBadRecord;
    }
    if (!initialised_) return kNotInitialised;
    if (image_) return kImageAlreadyOpen;
    std::unique_ptr<RawImage> image;
    if (Status s = RawImage::open(static_cast<const char*>(get_ptr(r, 16)), get_u8(r, 28) == 1, image); s != kOk) {
      return s;
    }
    if (hooks_.full_width) image->pretend_full_size(*hooks_.full_width, *hooks_.full_height);
    image_ = std::move(image);
    handle_ = ++last_handle_;
    settings_ = DevelopSettings();
    width_ = image_->width();
    height_ = image_->height();
    bytes_per_sample_ = 1;
    put_u32(r, 4, handle_);
    return kOk;
  }

  // The caller may close with a fresh record holding only size and handle.
  Status close(void* r) {
    if (Status s = check_image_record(r, 32); s != kOk) return s;
    image_.reset();
    handle_ = 0;
    return kOk;
  }

  Status capabilities(void* r) {
    if (Status s = check_image_record(r, 12); s != kOk) return s;
    put_u32(r, 8, caps());
    return kOk;
  }

  std::uint32_t info_seal() const { return handle_ ^ 0x5A5A5A5Au; }

  // The development's size and depth as reported, test overrides included.
  std::uint32_t width() const { return hooks_.image_info.width.value_or(width_); }
  std::uint32_t height() const { return hooks_.image_info.height.value_or(height_); }
  std::uint32_t bytes_per_sample() const { return hooks_.image_info.bytes_per_sample.value_or(bytes_per_sample_); }

  Status read_info(void* r) {
    if (Status s = check_image_record(r, 40); s != kOk) return s;
    put_u32(r, 8, kInfoTag);
    put_u32(r, 12, width());
    put_u32(r, 16, height());
    put_u32(r, 20, bytes_per_sample());
    put_u32(r, 24, hooks_.image_info.colour_format.value_or(kColourFormatRgb));
    put_u32(r, 28, image_->width());
    put_u32(r, 32, image_->height());
    put_u32(r, 36, info_seal());
    return kOk;
  }

  // Width, height and bytes per sample may change; everything else must come
  // back as it was read.
  Status write_info(void* r) {
    if (Status s = check_image_record(r, 40); s != kOk) return s;
    const ImageInfoOverride& o = hooks_.image_info;
    if (get_u32(r, 8) != kInfoTag || get_u32(r, 28) != image_->width() || get_u32(r, 32) != image_->height() ||
        get_u32(r, 36) != info_seal() || (!o.colour_format && get_u32(r, 24) != kColourFormatRgb)) {
      return kBadRecord;
    }
    std::uint32_t width = get_u32(r, 12), height = get_u32(r, 16), bytes = get_u32(r, 20);
    if (!o.width && (width == 0 || width > image_->width())) return kBadValue;
    if (!o.height && (height == 0 || height > image_->height())) return kBadValue;
    if (!o.bytes_per_sample && bytes != 1 && bytes != 2) return kBadValue;
    if (!o.width) width_ = width;
    if (!o.height) height_ = height;
    if (!o.bytes_per_sample) bytes_per_sample_ = bytes;
    return kOk;
  }

  Status develop(void* r) {
    if (Status s = check_image_record(r, 56); s != kOk) return s;
    if (get_u32(r, 8) != 0 || get_i32(r, 12) != 0 || get_i32(r, 16) != 0 || !is_zero(r, 40, 16) || !get_ptr(r, 32)) {
      return kBadRecord;
    }
    const std::uint32_t w = width(), h = height(), bytes = bytes_per_sample();
    if (get_i32(r, 20) != static_cast<std::int32_t>(w) || get_i32(r, 24) != static_cast<std::int32_t>(h)) {
      return kBadValue;
    }
    std::uint64_t needed = std::uint64_t{w} * h * 3 * bytes;
    if (w == 0 || h == 0 || (bytes != 1 && bytes != 2) || needed > 0xFFFFFFFFu || get_u32(r, 28) < needed) {
      return kBadValue;
    }
    auto* out = static_cast<std::uint8_t*>(get_ptr(r, 32));
    if (Status s = image_->develop(settings_, w, h, bytes, out); s != kOk) return s;
    put_u32(r, 28, static_cast<std::uint32_t>(static_cast<std::int64_t>(needed) + hooks_.produced_delta));
    return kOk;
  }

  bool offers_white_balance(std::uint32_t code) const {
    return code == kAsShot || offers(image_->offers().white_balances, code);
  }

  Status preset(void* r) {
    if (Status s = check_image_record(r, 24); s != kOk) return s;
    if (!is_zero(r, 16, 8)) return kBadRecord;
    std::uint32_t code = get_u32(r, 8);
    if (!can(capability::kWhiteBalance) || code == kAsShot || !offers_white_balance(code)) return kNotOffered;
    put_u32(r, 12, preset_kelvin(code));
    return kOk;
  }

  Status picture_controls(void* r) {
    if (Status s = check_image_record(r, 24); s != kOk) return s;
    if (!is_zero(r, 12, 4)) return kBadRecord;
    if (!can(capability::kPictureControl)) return kNotOffered;
    const auto& codes = image_->offers().picture_controls;
    // Asked with an array, the caller has sized it from the count asked before.
    if (auto* array = static_cast<std::uint8_t*>(get_ptr(r, 16))) {
      for (std::size_t i = 0; i < codes.size(); ++i) put_u32(array, i * 4, codes[i]);
    }
    put_u32(r, 8, static_cast<std::uint32_t>(codes.size()));
    return kOk;
  }

  // The parameter record, and its value record checked for the parameter's size.
  Status parameter_value(void* r, void*& value, std::uint32_t& id) const {
    if (Status s = check_image_record(r, 24); s != kOk) return s;
    if (!is_zero(r, 12, 4)) return kBadRecord;
    id = get_u32(r, 8);
    value = get_ptr(r, 16);
    std::size_t size = value_size(id);
    if (size == 0) return kBadValue;
    if (!has_size(value, static_cast<std::uint32_t>(size))) return kBadRecord;
    return kOk;
  }

  Status set_code_if(std::uint32_t bit, const std::vector<std::uint32_t>& offered, void* value,
                     std::uint32_t& setting) const {
    std::uint32_t code = get_u32(value, 4);
    if (!can(bit) || (code != kAsShot && !offers(offered, code))) return kNotOffered;
    setting = code;
    return kOk;
  }

  Status set_parameter(void* r) {
    void* value = nullptr;
    std::uint32_t id = 0;
    if (Status s = parameter_value(r, value, id); s != kOk) return s;
    const CameraOffers& offered = image_->offers();
    switch (id) {
      case 1:
        if (get_u32(value, 4) != 1) return kBadValue;
        settings_ = DevelopSettings{.quality = settings_.quality};
        return kOk;
      case 2: {
        std::uint32_t quality = get_u32(value, 4);
        if (!can(capability::kQuality)) return kNotOffered;
        if (quality != 1 && quality != 3) return kBadValue;
        settings_.quality = quality;
        return kOk;
      }
      case 4: {
        double ev = get_f64(value, 8);
        if (!can(capability::kExposure)) return kNotOffered;
        if (!is_zero(value, 4, 4) || !std::isfinite(ev) || std::fabs(ev) > 5) return kBadValue;
        settings_.exposure = ev;
        return kOk;
      }
      case 8: {
        std::uint32_t code = get_u32(value, 4);
        if (!can(capability::kWhiteBalance) || !offers_white_balance(code)) return kNotOffered;
        if (get_u32(value, 8) != (code == kAsShot ? 0 : preset_kelvin(code)) || !is_zero(value, 12, 12)) {
          return kBadValue;
        }
        settings_.white_balance = code;
        return kOk;
      }
      case 32: return set_code_if(capability::kNoiseReduction, offered.noise_reductions, value, settings_.noise_reduction);
      case 8192:
        return set_code_if(capability::kActiveDLighting, offered.active_d_lightings, value,
                           settings_.active_d_lighting);
      case 64: {
        if (get_u8(value, 8) != 1 || !is_zero(value, 9, 7) || get_f64(value, 16) != 0.0 ||
            !is_zero(value, 24, 496 - 24)) {
          return kBadValue;
        }
        return set_code_if(capability::kPictureControl, offered.picture_controls, value, settings_.picture_control);
      }
      default: return kBadValue;  // the tint is read only
    }
  }

  Status get_parameter(void* r) {
    void* value = nullptr;
    std::uint32_t id = 0;
    if (Status s = parameter_value(r, value, id); s != kOk) return s;
    switch (id) {
      case 2: put_u32(value, 4, settings_.quality); return kOk;
      case 4: put_f64(value, 8, settings_.exposure); return kOk;
      case 8:
      case 16: {
        WhiteBalanceReading reading{};
        if (Status s = image_->white_balance(settings_, reading); s != kOk) return s;
        bool automatic = settings_.white_balance == kAutoWhiteBalance;
        if (automatic && hooks_.auto_temperature) reading = {*hooks_.auto_temperature, *hooks_.auto_tint};
        if (id == 8) {
          put_u32(value, 4, settings_.white_balance);
          put_u32(value, 8, static_cast<std::uint32_t>(reading.kelvin));
        } else {
          put_f64(value, 8, reading.tint);
        }
        return kOk;
      }
      case 32: put_u32(value, 4, settings_.noise_reduction); return kOk;
      case 64: put_u32(value, 4, settings_.picture_control); return kOk;
      case 8192: put_u32(value, 4, settings_.active_d_lighting); return kOk;
      default: return kBadValue;
    }
  }

  Status output_profile(void* r) {
    if (Status s = check_image_record(r, 272); s != kOk) return s;
    auto path = get_text(r, 12);
    if (get_u32(r, 8) != 0 || !path) return kBadRecord;
    cmsHPROFILE profile = cmsOpenProfileFromFile(path->c_str(), "r");
    if (!profile) return kBadProfile;
    bool rgb = cmsGetColorSpace(profile) == cmsSigRgbData;
    cmsCloseProfile(profile);
    return rgb ? kOk : kBadProfile;
  }

  std::mutex mutex_;
  TestHooks hooks_;
  bool initialised_ = false;
  std::string work_file_;
  int work_fd_ = -1;
  std::unique_ptr<RawImage> image_;
  std::uint32_t handle_ = 0;
  std::uint32_t last_handle_ = 0x1000;
  DevelopSettings settings_;
  std::uint32_t width_ = 0, height_ = 0, bytes_per_sample_ = 1;
};

StandIn& stand_in() {
  static StandIn instance;
  return instance;
}

}  // namespace
}  // namespace nkstandin

extern "C" __attribute__((visibility("default"))) std::int32_t Nkfl_Entry(std::uint32_t selector, void* record) {
  try {
    return nkstandin::stand_in().call(selector, record);
  } catch (...) {
    return nkstandin::kInternal;
  }
}
