#include "nikon/render_cache.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstring>

#include "core/file_ops.h"
#include "core/os_error.h"
#include "core/paths.h"
#include "core/siphash.h"
#include "nikon/float_text.h"
#include "nikon/sdk_launch.h"
#include "pipeline/cache_files.h"
#include "pipeline/containers.h"
#include "pipeline/exif.h"
#include "pipeline/nikon_renderer.h"
#include "pipeline/orientation.h"
#include "pipeline/png_codec.h"
#include "pipeline/raster.h"
#include "shell/cache_root.h"

namespace quorvel::nikon {
namespace {

constexpr const char* kKeyTag = "nikon-sdk-srgb-v3";
constexpr const char* kShort16 = "Nikon 16bit現像の画素データ長が不正です";
constexpr const char* kShort8 = "Nikon現像の画素データが不正です";
constexpr const char* kExifUnreadable = "画像のExifを読み込めません: ";

std::string with_prefix(const std::string& key_name, bool preview, bool sixteen_bit) {
  constexpr std::string_view kPrefix = "nikon-";
  const std::string digits = key_name.substr(kPrefix.size());
  if (sixteen_bit) return "nikon-16-" + digits;
  if (preview) return "nikon-preview-" + digits;
  return key_name;
}

Result<pipeline::Raster> raster_from_raw(const std::string& bytes, Dimensions size, bool sixteen_bit) {
  const std::size_t samples = std::size_t(size.width) * size.height * 3;
  if (sixteen_bit) {
    if (bytes.size() != samples * 2) return fail(kShort16);
  } else if (bytes.size() < samples) {
    return fail(kShort8);
  }
  pipeline::Raster image = QV_TRY(pipeline::Raster::allocate(
      size.width, size.height, pipeline::Channels::rgb, sixteen_bit ? pipeline::Sample::u16 : pipeline::Sample::u8));
  if (!sixteen_bit) {
    std::memcpy(image.data(), bytes.data(), samples);
    return image;
  }
  auto* out = image.samples<std::uint16_t>();
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  for (std::size_t i = 0; i < samples; ++i) out[i] = static_cast<std::uint16_t>(in[2 * i] | (in[2 * i + 1] << 8));
  return image;
}

std::uint32_t u16_at(const unsigned char* p, bool little) { return little ? p[0] | p[1] << 8 : p[0] << 8 | p[1]; }
std::uint32_t u32_at(const unsigned char* p, bool little) {
  return little ? p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24
                : std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

Status read_at(int fd, void* out, std::size_t length, std::uint64_t offset) {
  const ssize_t n = ::pread(fd, out, length, static_cast<off_t>(offset));
  if (n < 0) return fail(kExifUnreadable + last_os_error_text());
  if (static_cast<std::size_t>(n) != length) return fail(std::string(kExifUnreadable) + "truncated TIFF directory");
  return {};
}

// TIFF-based RAW files: the first directory is read straight from the file,
// without loading the pixel data.
Result<std::optional<std::uint32_t>> tiff_orientation(int fd, bool little) {
  unsigned char header[8];
  QV_CHECK(read_at(fd, header, 8, 0));
  const std::uint32_t ifd = u32_at(header + 4, little);
  unsigned char count_bytes[2];
  QV_CHECK(read_at(fd, count_bytes, 2, ifd));
  const std::uint32_t count = u16_at(count_bytes, little);
  std::string entries(std::size_t(count) * 12, '\0');
  QV_CHECK(read_at(fd, entries.data(), entries.size(), std::uint64_t(ifd) + 2));
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto* e = reinterpret_cast<const unsigned char*>(entries.data()) + i * 12;
    if (u16_at(e, little) != pipeline::kOrientationTag) continue;
    const std::uint32_t type = u16_at(e + 2, little);
    const std::uint32_t values = u32_at(e + 4, little);
    const std::uint32_t width = type == pipeline::kByte ? 1 : type == pipeline::kShort ? 2 : type == pipeline::kLong ? 4 : 0;
    if (width == 0 || values == 0) return std::optional<std::uint32_t>();
    unsigned char value[4];
    if (std::uint64_t(width) * values <= 4) {
      std::memcpy(value, e + 8, 4);
    } else {
      QV_CHECK(read_at(fd, value, width, u32_at(e + 8, little)));
    }
    return std::optional<std::uint32_t>(width == 1 ? value[0] : width == 2 ? u16_at(value, little) : u32_at(value, little));
  }
  return std::optional<std::uint32_t>();
}

}  // namespace

Guarded<int>& nikon_sdk_lock() {
  static Guarded<int> lock;
  return lock;
}

records::NikonDevelop sanitize_nikon_develop(records::NikonDevelop s) {
  s.exposure = std::isfinite(s.exposure) ? std::clamp(s.exposure, -5.0f, 5.0f) : 0.0f;
  switch (s.white_balance) {
    case 1: case 256: case 512: case 513: case 514: case 1280: case 4096: break;
    default: s.white_balance = 1;
  }
  if (s.picture_control == 0) s.picture_control = 1;
  if (s.noise_reduction > 4) s.noise_reduction = 1;
  if (s.active_d_lighting < 1 || s.active_d_lighting > 7) s.active_d_lighting = 1;
  return s;
}

std::string nikon_cache_key(const std::string& image_path, const records::NikonDevelop& sanitized,
                            std::uint64_t image_modified, std::uint64_t host_modified) {
  SipHasher13 h;
  h.write_text(kKeyTag);
  h.write_text(image_path);
  h.write_u64(image_modified);
  h.write_u64(host_modified);
  h.write_text(records::write_nikon_develop_json(sanitized));
  return "nikon-" + hex16(h.finish()) + ".png";
}

Result<std::uint32_t> read_exif_orientation(const std::string& image_path) {
  const int fd = ::open(image_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(last_os_error_text());
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  std::optional<std::uint32_t> orientation;
  unsigned char magic[4] = {};
  const ssize_t got = ::pread(fd, magic, 4, 0);
  const bool little = got == 4 && std::memcmp(magic, "II*\0", 4) == 0;
  const bool big = got == 4 && std::memcmp(magic, "MM\0*", 4) == 0;
  if (little || big) {
    orientation = QV_TRY(tiff_orientation(fd, little));
  } else {
    const std::string bytes = QV_TRY(fs::read_file(image_path));
    const auto tiff = pipeline::exif_from_container(bytes);
    if (!tiff) return 1u;
    auto exif = pipeline::parse_exif(*tiff);
    if (!exif) return fail(kExifUnreadable + exif.error());
    if (const auto* field = exif->find(pipeline::ExifIfd::primary, pipeline::kOrientationTag))
      orientation = field->first_unsigned();
  }
  if (!orientation) return 1u;
  if (*orientation < 1 || *orientation > 8) return fail(kBadOrientation);
  return *orientation;
}

Result<std::string> run_nefhost_render(const std::string& sdk_dir, const std::string& image_path,
                                       const std::string& raw_output_path, const records::NikonDevelop& settings,
                                       bool preview, bool sixteen_bit, const std::string& cache_path) {
  const char* mode = sixteen_bit ? "render16" : preview ? "preview" : "render";
  if (!is_nikon_raw_path(image_path)) return fail(kNotNikonRaw);
  const Dimensions size = QV_TRY(run_nefhost(
      sdk_dir,
      {mode, image_path, raw_output_path, sdk_profile_path(sdk_dir), plain_float_text(settings.exposure),
       std::to_string(settings.white_balance), std::to_string(settings.picture_control),
       std::to_string(settings.noise_reduction), std::to_string(settings.active_d_lighting)},
      dimensions_from_line));
  const std::string raw = QV_TRY(fs::read_file(raw_output_path));
  pipeline::Raster image = QV_TRY(raster_from_raw(raw, size, sixteen_bit));

  // nefhost develops upright; the cache keeps the orientation the file stores
  // its pixels in, so orientations 6 and 8 are turned back.
  const std::uint32_t orientation = QV_TRY(read_exif_orientation(image_path));
  if (orientation == 6) image = QV_TRY(pipeline::apply_orientation(std::move(image), 8));
  if (orientation == 8) image = QV_TRY(pipeline::apply_orientation(std::move(image), 6));

  const std::string png = QV_TRY(pipeline::encode_png(image));
  fs::AtomicWriteOptions options;
  options.data_only_sync = true;
  QV_CHECK(fs::atomic_write(cache_path, png, options));
  return lossy_utf8(cache_path);
}

Result<std::string> render_nikon_cached(const std::string& image_path, const records::NikonDevelop& settings,
                                        bool preview, bool sixteen_bit) {
  if (!is_nikon_raw_path(image_path)) return fail(kNotNikonRaw);
  auto held = QV_TRY(nikon_sdk_lock().lock());
  const std::string sdk_dir = QV_TRY(find_nikon_sdk_dir());

  const shell::CacheConfig limits = shell::process_cache_config_or_default();
  shell::prune_cache(limits.max_size_mb, limits.max_age_days);

  const auto image = QV_TRY(pipeline::read_file_facts(image_path));
  const auto host = QV_TRY(pipeline::read_file_facts(host_program_path(sdk_dir)));
  const records::NikonDevelop sanitized = sanitize_nikon_develop(settings);
  const std::string root = shell::cache_root();
  QV_CHECK(fs::create_dirs(root));

  const std::string name =
      with_prefix(nikon_cache_key(image_path, sanitized, image.modified, host.modified), preview, sixteen_bit);
  const std::string cache_path = paths::join(root, name);
  if (fs::is_regular_file(cache_path)) return lossy_utf8(cache_path);

  // nefhost's raw output gets a name of this render's own: another process may
  // be rendering the same image into the same cache at the same time.
  const std::string raw_output = fs::unique_temporary_path(cache_path);
  auto rendered = run_nefhost_render(sdk_dir, image_path, raw_output, sanitized, preview, sixteen_bit, cache_path);
  ::unlink(raw_output.c_str());
  return rendered;
}

void install_nikon_renderer() { pipeline::set_nikon_renderer(render_nikon_cached); }

}  // namespace quorvel::nikon
