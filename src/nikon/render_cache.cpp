/*
 * Develops a Nikon raw file through the nefhost helper and keeps the result as a PNG in the cache
 * folder. render_nikon_cached takes the SDK lock, prunes the cache, derives a file name from the
 * image, the helper and the cleaned settings, and returns an existing file of that name at once.
 * Otherwise run_nefhost_render has the helper write raw pixels to a temporary file, then checks,
 * encodes and stores them. install_nikon_renderer hands this entry point to the pipeline.
 */
#include "nikon/render_cache.h"

#include <unistd.h>

#include <cmath>
#include <cstring>

#include "core/file_kinds.h"
#include "core/file_ops.h"
#include "core/paths.h"
#include "core/siphash.h"
#include "nikon/float_text.h"
#include "nikon/sdk_launch.h"
#include "pipeline/cache/cache_files.h"
#include "container/exif_orientation.h"
#include "pipeline/sdk/nikon_renderer.h"
#include "pipeline/codecs/png_codec.h"
#include "pipeline/image/raster.h"
#include "shell/cache_root.h"

namespace quorvel::nikon {
namespace {

// v4: renders are kept upright (v3 kept quarter-turned files as stored).
constexpr const char* kKeyTag = "nikon-sdk-srgb-v4";
constexpr const char* kShort16 = "Nikon 16bit現像の画素データ長が不正です";
constexpr const char* kShort8 = "Nikon現像の画素データが不正です";

// The hash does not cover the render mode, so the name has to: nikon-<hash>.png becomes
// nikon-preview-<hash>.png. Sixteen bit wins over preview, as in the choice of mode in
// run_nefhost_render. The key must begin with "nikon-".
std::string with_prefix(const std::string& key_name, bool preview, bool sixteen_bit) {
  constexpr std::string_view kPrefix = "nikon-";
  const std::string digits = key_name.substr(kPrefix.size());
  if (sixteen_bit) return "nikon-16-" + digits;
  if (preview) return "nikon-preview-" + digits;
  return key_name;
}

Result<pipeline::Raster> raster_from_raw(const std::string& bytes, Dimensions size, bool sixteen_bit) {
  // Three samples per pixel; the cast comes first so that the product is computed in size_t. An
  // image of 6000 by 4000 has 72,000,000 samples, thus 144,000,000 bytes at 16 bits.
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
  // The raw file stores the low byte first: 34 12 becomes 0x1234. Combining the bytes by hand
  // works on any machine and needs no alignment.
  for (std::size_t i = 0; i < samples; ++i) out[i] = static_cast<std::uint16_t>(in[2 * i] | (in[2 * i + 1] << 8));
  return image;
}

}  // namespace

// A local static gives the whole process one lock, created on first use.
Guarded<int>& nikon_sdk_lock() {
  static Guarded<int> lock;
  return lock;
}

// Must run before the key is made, so that settings with the same effect share one cache file:
// exposures of 7 and 5 both become 5. Values out of range fall back to 1, but a NaN or infinite
// exposure becomes 0, as clamping would let NaN through.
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

// Both modification values are part of the key, so an edited image or a replaced helper gets a new
// name and old files are simply no longer found. Changing the order or form of these writes
// invalidates the whole cache.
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

Result<std::string> run_nefhost_render(const std::string& sdk_dir, const std::string& image_path,
                                       const std::string& raw_output_path, const records::NikonDevelop& settings,
                                       bool preview, bool sixteen_bit, const std::string& cache_path) {
  const char* mode = sixteen_bit ? "render16" : preview ? "preview" : "render";
  if (!paths::is_nikon_raw_path(image_path)) return fail(kNotNikonRaw);
  // nefhost develops the picture upright, as it is shown and written; a file
  // whose orientation cannot be told is refused before the SDK runs, as every
  // road that writes refuses it.
  QV_CHECK(pipeline::orientation_of_file(image_path, pipeline::kWrittenOrientation));
  // The argument order is nefhost's command line. The size it reports is what raster_from_raw
  // checks the raw data against.
  const Dimensions size = QV_TRY(run_nefhost(
      sdk_dir,
      {mode, image_path, raw_output_path, sdk_profile_path(sdk_dir), plain_float_text(settings.exposure),
       std::to_string(settings.white_balance), std::to_string(settings.picture_control),
       std::to_string(settings.noise_reduction), std::to_string(settings.active_d_lighting)},
      dimensions_from_line));
  const std::string raw = QV_TRY(fs::read_file(raw_output_path));
  const pipeline::Raster image = QV_TRY(raster_from_raw(raw, size, sixteen_bit));
  const std::string png = QV_TRY(pipeline::encode_png(image));
  fs::AtomicWriteOptions options;
  options.data_only_sync = true;
  // Comes last, so a failed render, a short raw file or an encoding error puts nothing under the
  // cache name.
  QV_CHECK(fs::atomic_write(cache_path, png, options));
  return lossy_utf8(cache_path);
}

Result<std::string> render_nikon_cached(const std::string& image_path, const records::NikonDevelop& settings,
                                        bool preview, bool sixteen_bit) {
  if (!paths::is_nikon_raw_path(image_path)) return fail(kNotNikonRaw);
  // Held for the rest of the call, so a second thread wanting the same image waits here and then
  // finds the finished file.
  auto held = QV_TRY(nikon_sdk_lock().lock());
  const std::string sdk_dir = QV_TRY(find_nikon_sdk_dir());

  const shell::CacheConfig limits = shell::process_cache_config_or_default();
  // Pruning precedes the lookup; afterwards it could delete the very file whose path is returned.
  shell::prune_cache(limits.max_size_mb, limits.max_age_days);

  // Read before rendering: if the image changes meanwhile, the result is filed under the old value
  // and the next call renders again.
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
  // The result is held back rather than returned at once, so that the raw file is removed after a
  // failure as well.
  auto rendered = run_nefhost_render(sdk_dir, image_path, raw_output, sanitized, preview, sixteen_bit, cache_path);
  ::unlink(raw_output.c_str());
  return rendered;
}

void install_nikon_renderer() { pipeline::set_nikon_renderer(render_nikon_cached); }

}  // namespace quorvel::nikon
