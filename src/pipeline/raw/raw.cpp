/*
 * Turns RAW files into something that can be shown: a JPEG from a DNG's first directory, an
 * orientation number, a 16-bit PNG in the cache, or a quick JPEG from sensor data. The LibRaw
 * paths share one module, opened on first use, and one lock taken around each decode. The cached
 * path derives a file name from the source's identity, locks that name and only then develops, so
 * the path lock is acquired before the LibRaw lock. Preview and orientation lookups answer with
 * nothing or 1 when they fail, while the developments return an error text.
 */
#include "pipeline/raw/raw.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "core/file_kinds.h"
#include "core/file_ops.h"
#include "core/guarded.h"
#include "core/json.h"
#include "core/paths.h"
#include "core/siphash.h"
#include "pipeline/cache/cache_files.h"
#include "container/exif.h"
#include "container/exif_orientation.h"
#include "container/file_window.h"
#include "container/tiff_walk.h"
#include "pipeline/codecs/jpeg_codec.h"
#include "pipeline/image/limits.h"
#include "pipeline/raw/libraw_library.h"
#include "pipeline/cache/path_lock.h"
#include "pipeline/codecs/png_codec.h"
#include "pipeline/codecs/tiff_codec.h"
#include "shell/modules.h"

namespace quorvel::pipeline {

namespace {

constexpr const char* kNotGeneric = "汎用現像の対象外です。";
constexpr const char* kNotGenericInside = "汎用現像の対象はNikon NEF/NRW以外のRAWです。";
constexpr const char* kCannotRead = "RAWを読み込めません: ";
constexpr const char* kCannotDevelop = "このRAWの現像には対応できません: ";
constexpr const char* kBadPixels = "RAW現像の画素データが不正です。";
constexpr const char* kBadSize = "RAWの寸法が不正です。";
constexpr const char* kNoResult = "RAW現像結果がありません。";
constexpr std::size_t kErrorBufferSize = 512;

// Every call into LibRaw happens while this is held.
Guarded<bool>& libraw_lock() {
  static Guarded<bool> lock;
  return lock;
}

// The native layer's text up to its first zero byte, invalid UTF-8 replaced
// by U+FFFD.
std::string error_text(const char* buffer, std::size_t size) {
  return lossy_utf8(std::string_view(buffer, strnlen(buffer, size)));
}

// In a DNG file the sub-directories mark the first directory as the reduced
// preview and the raw data as living in one of them. The first directory is
// read through the TIFF walk, with the TIFF decoder's defaults for the fields
// a file may leave out; the decoder reads the picture only when it is a preview.
struct PreviewSize {
  std::uint32_t width, height;
};
std::optional<PreviewSize> dng_preview_size(TiffBytes& data) {
  const auto walk = TiffWalk::from_header(data, true);
  if (!walk || !walk->has(4, 4)) return std::nullopt;
  const std::uint32_t ifd0 = walk->u32(4);
  if (!walk->entry_count(ifd0)) return std::nullopt;
  // The default stands in only for an absent field. A field that is present gives whatever the
  // walk reads from it, even when that is no value.
  auto value = [&](std::uint16_t tag, std::optional<std::uint32_t> otherwise) -> std::optional<std::uint32_t> {
    const auto entry = walk->find(ifd0, tag);
    return entry ? walk->first_unsigned(*entry) : otherwise;
  };
  using namespace exif_tag;
  const auto width = value(kImageWidth, std::nullopt), height = value(kImageLength, std::nullopt);
  const auto samples = value(kSamplesPerPixel, 1u), bits = value(kBitsPerSample, 1u), format = value(kSampleFormat, 1u);
  // Without a photometric field, three or more samples count as RGB (2) and fewer as grey (1).
  const auto photometric = value(kPhotometric, samples && *samples >= 3 ? 2u : 1u);
  const auto sub_ifds = walk->find(ifd0, kSubIfds);
  const bool has_sub_ifds = sub_ifds && (sub_ifds->type == kLong || sub_ifds->type == kIfdType) && sub_ifds->count > 0 &&
                            walk->value_span(*sub_ifds);
  const auto in_range = [](std::optional<std::uint32_t> side) { return side && *side >= 1 && *side <= 2048; };
  // An empty optional equals no number, so an unreadable field refuses the preview just as a wrong
  // one does. The defaults refuse too: a directory that leaves out its bit depth counts as 1 bit,
  // not 8.
  if (!(in_range(width) && in_range(height) && samples == 3u && bits == 8u && photometric == 2u && format == 1u &&
        has_sub_ifds))
    return std::nullopt;
  return PreviewSize{*width, *height};
}

// The decoder reads the file independently of the directory walk, so its raster is checked again
// for layout and for at least width × height × 3 bytes before it is encoded.
std::optional<std::string> dng_preview_from(const Result<TiffImage>& image, PreviewSize size) {
  if (!image || image->raster.channels() != Channels::rgb || image->raster.sample() != Sample::u8 ||
      image->raster.size_bytes() < std::size_t(size.width) * size.height * 3)
    return std::nullopt;
  auto jpeg = encode_jpeg(image->raster, 90);
  if (!jpeg) return std::nullopt;
  return std::move(*jpeg);
}

// The orientation LibRaw reads from a container that is not TIFF-structured
// (CR3, RAF, ORF, RW2 and the like); without an answer the picture stays as
// stored.
std::uint32_t libraw_orientation(std::string_view bytes) {
  // Every failure here, from a missing module to a container LibRaw rejects, ends in 1. The module
  // is tested before the lock is taken, so a system without LibRaw never waits for it.
  const auto& libraw = libraw_module();
  if (!libraw) return 1;
  auto lock = libraw_lock().lock();
  if (!lock) return 1;
  std::uint32_t orientation = 1;
  char error[kErrorBufferSize] = {0};
  if (libraw->libraw_read_orientation(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                                      &orientation, error, sizeof error) != 0)
    return 1;
  return orientation;
}

}  // namespace

const Result<LibrawModule>& libraw_module() {
  // The static keeps the outcome of the first open for the life of the process, a failure
  // included: later calls return the same error without trying again.
  static const Result<LibrawModule> module = shell::open_module<LibrawModule>(kLibrawModule);
  return module;
}

std::optional<std::string> dng_preview_jpeg(std::string_view bytes) {
  MemoryTiff data(bytes);
  const auto size = dng_preview_size(data);
  if (!size) return std::nullopt;
  return dng_preview_from(decode_tiff_memory(bytes), *size);
}

std::optional<std::string> dng_preview_jpeg_of_file(const std::string& path) {
  auto file = FileWindow::open(path, 8 << 10);
  if (!file) return std::nullopt;
  const auto size = dng_preview_size(*file);
  // A failed window read can leave a size built on incomplete bytes, so the flag is tested before
  // the file is decoded.
  if (!size || file->failed()) return std::nullopt;
  return dng_preview_from(decode_tiff_file(path), *size);
}

std::uint32_t raw_file_orientation(std::string_view bytes) {
  const auto exif = parse_exif(bytes, ExifDirectories::primary);
  if (exif) return *orientation_of(exif, kShownOrientation);
  return libraw_orientation(bytes);
}

std::uint32_t raw_file_orientation(FileWindow& file) {
  const auto exif = parse_exif(file, ExifDirectories::primary);
  if (exif) return *orientation_of(exif, kShownOrientation);
  // No EXIF after a failed read does not mean another kind of container, so the file is not read a
  // second time for LibRaw.
  if (file.failed()) return 1;
  // LibRaw reads the other containers from memory.
  PooledFile whole;
  if (!whole.read(file.path())) return 1;
  return libraw_orientation(whole.bytes());
}

Result<std::string> generic_raw_cache_tag() {
  const auto& libraw = libraw_module();
  if (!libraw) return fail(libraw.error());
  // This whole text goes into the cache key, so changing the suffix gives every development a new
  // file name.
  return std::string("libraw-") + libraw->libraw_library_version() + "-srgb16-v1";
}

Result<std::optional<Raster>> libraw_develop_locked(const std::string& path, bool probe) {
  if (!paths::is_generic_raw_path(path)) return fail(kNotGenericInside);
  const auto& libraw = libraw_module();
  if (!libraw) return fail(libraw.error());
  // The lock is taken before the file is read, so developments waiting here do not each hold a
  // whole RAW file in memory. It stays held until the function returns.
  auto lock = QV_TRY(libraw_lock().lock());
  char error[kErrorBufferSize] = {0};
  void* image = nullptr;
  const std::uint16_t* samples = nullptr;
  std::uint32_t width = 0, height = 0, colours = 0;
  std::uint64_t count = 0;
  {
    // The inner block hands the file's bytes back before the raster is allocated; from here on
    // only LibRaw's own image is needed.
    PooledFile file;
    QV_CHECK(with_prefix(file.read(path), kCannotRead));
    if (libraw->libraw_develop(reinterpret_cast<const std::uint8_t*>(file.bytes().data()), file.bytes().size(),
                               probe ? 1 : 0, &image, &samples, &width, &height, &colours, &count, error,
                               sizeof error) != 0)
      return fail(kCannotDevelop + error_text(error, sizeof error));
  }
  if (probe) return std::optional<Raster>();

  // Frees LibRaw's image on every later return, the error ones included. Being declared after the
  // lock, it is destroyed first, so the image is freed while the lock is still held.
  struct Release {
    const LibrawModule& libraw;
    void* image;
    ~Release() { libraw.libraw_free_developed_image(image); }
  } release{*libraw, image};
  // The copy below trusts `count` for its length, so it must match the raster exactly: 6000 × 4000
  // in three colours needs 72,000,000 samples.
  if (width == 0 || height == 0 || !samples || (colours != 1 && colours != 3) ||
      count != std::uint64_t(width) * height * colours)
    return fail(kBadPixels);
  auto raster = QV_TRY(Raster::allocate(width, height, colours == 1 ? Channels::grey : Channels::rgb, Sample::u16));
  std::memcpy(raster.data(), samples, count * sizeof(std::uint16_t));
  if (colours == 1) raster = QV_TRY(expand_grey_to_rgb(raster));
  if (raster.size_bytes() < std::size_t(width) * height * 3 * sizeof(std::uint16_t)) return fail(kBadSize);
  return std::optional<Raster>(std::move(raster));
}

Result<std::string> develop_generic_raw(const std::string& path) {
  if (!paths::is_generic_raw_path(path)) return fail(kNotGeneric);
  const FileFacts facts = QV_TRY(read_file_facts(path));
  // The key covers the LibRaw tag, the path and the file's facts, so a file whose facts change
  // gets a new PNG instead of the old one.
  SipHasher13 hasher;
  hasher.write_text(QV_TRY(generic_raw_cache_tag()));
  hasher.write_text(path);
  hash_file_facts(hasher, facts);
  const std::string root = QV_TRY(ready_cache_root());
  const std::string target = cache_file_path(root, "generic-raw-", hasher.finish(), "png");

  // The lock must come before the existence test: a second caller for the same target waits here,
  // then finds the finished PNG and returns it without developing again.
  auto guard = QV_TRY(lock_path(target));
  if (fs::exists(target)) return target;
  std::optional<Raster> developed = QV_TRY(libraw_develop_locked(path, false));
  if (!developed) return fail(kNoResult);
  std::string png = QV_TRY(encode_png(*developed));
  // The raster is no longer needed once the PNG exists, so its memory is given back before the
  // write.
  developed.reset();
  QV_CHECK(write_cache_file(target, png));
  return target;
}

Result<std::string> quick_develop(std::string_view bytes) {
  const auto& libraw = libraw_module();
  if (!libraw) return fail(libraw.error());
  libraw_sensor_data sensor{};
  {
    auto lock = QV_TRY(libraw_lock().lock());
    char error[kErrorBufferSize] = {0};
    if (libraw->libraw_read_sensor_data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                                        kMaxImagePixels, &sensor, error, sizeof error) != 0)
      return fail("RAW decode: " + error_text(error, sizeof error));
  }
  // Declared ahead of the checks below, so that refused data is freed as well.
  struct Release {
    const LibrawModule& libraw;
    libraw_sensor_data* sensor;
    ~Release() { libraw.libraw_free_sensor_data(sensor); }
  } release{*libraw, &sensor};

  const std::uint32_t cpp = sensor.channels;
  if (cpp < 3) return fail("Unsupported channels-per-pixel: " + std::to_string(cpp));
  // Whole pixels only: the division drops the samples of an incomplete last pixel.
  const std::size_t count = static_cast<std::size_t>(sensor.sample_count / cpp);
  try {
    // Normalised samples of the first three channels per pixel.
    auto value = [&](std::size_t k) -> float {
      if (sensor.float_samples) return sensor.float_samples[k];
      const unsigned c = std::min<unsigned>(static_cast<unsigned>(k % cpp), 3);
      const float range = std::max(sensor.white[c] - sensor.black[c], 1.0f);
      return std::clamp((static_cast<float>(sensor.integer_samples[k]) - sensor.black[c]) / range, 0.0f, 1.0f);
    };
    auto positive = [](float v) { return v > 0.0f; };  // NaN is not positive
    // Red and blue are scaled relative to green, which therefore needs no factor of its own: a
    // balance of 1024, 512, 768 gives `mr` = 2 and `mb` = 1.5.
    const float g = positive(sensor.white_balance[1]) ? 1.0f / sensor.white_balance[1] : 1.0f;
    const float mr = (positive(sensor.white_balance[0]) ? sensor.white_balance[0] : 1.0f) * g;
    const float mb = (positive(sensor.white_balance[2]) ? sensor.white_balance[2] : 1.0f) * g;

    std::vector<float> rgb(count * 3);
    std::vector<float> luminance(count);
    for (std::size_t j = 0; j < count; ++j) {
      const float r = value(j * cpp), gr = value(j * cpp + 1), b = value(j * cpp + 2);
      rgb[j * 3] = r;
      rgb[j * 3 + 1] = gr;
      rgb[j * 3 + 2] = b;
      // The Rec. 709 luminance weights, applied after white balance so that the exposure is
      // measured on the colours that will be shown.
      luminance[j] = 0.2126f * r * mr + 0.7152f * gr + 0.0722f * b * mb;
    }
    float gain = 1.0f;
    if (count > 0) {
      // The 98th percentile keeps a few very bright pixels from setting the exposure. For 1000
      // pixels the index is 980; nth_element puts the right value there without sorting the rest.
      const std::size_t index = std::min(count * 98 / 100, count - 1);
      std::nth_element(luminance.begin(), luminance.begin() + static_cast<std::ptrdiff_t>(index), luminance.end());
      const float p98 = luminance[index];
      // Brings that luminance to 0.9, so 0.3 gives a gain of 3. A nearly black picture keeps gain
      // 1 instead of being amplified without limit.
      if (p98 > 0.001f) gain = 0.9f / p98;
    }
    // Swapping with an empty vector releases the storage before the raster is allocated; clear()
    // would keep the capacity.
    std::vector<float>().swap(luminance);
    // The loop below reads three floats for each of width × height pixels, so a shorter buffer has
    // to be refused first.
    if (count < std::size_t(sensor.width) * sensor.height) return fail("Buffer size mismatch building RGB image");
    auto image = QV_TRY(Raster::allocate(sensor.width, sensor.height, Channels::rgb, Sample::u8));
    // The sRGB transfer curve, with 1/2.4 as the exponent. The cast truncates: linear 0.5 encodes
    // to about 0.7354, or 187.5 of 255, and is stored as 187.
    auto encode = [](float x) {
      x = std::clamp(x, 0.0f, 1.0f);
      x = x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 0.41666666f) - 0.055f;
      return static_cast<std::uint8_t>(255.0f * std::clamp(x, 0.0f, 1.0f));
    };
    std::uint8_t* out = image.data();
    const std::size_t pixels = std::size_t(sensor.width) * sensor.height;
    for (std::size_t j = 0; j < pixels; ++j) {
      out[j * 3] = encode(rgb[j * 3] * mr * gain);
      out[j * 3 + 1] = encode(rgb[j * 3 + 1] * gain);
      out[j * 3 + 2] = encode(rgb[j * 3 + 2] * mb * gain);
    }
    auto jpeg = encode_jpeg(image, 75);
    if (!jpeg) return fail("JPEG encode: " + jpeg.error());
    return std::move(*jpeg);
  } catch (const std::bad_alloc&) {
    // The float vectors report exhausted memory by throwing, which becomes an ordinary error
    // result here.
    return fail(kOutOfMemory);
  }
}

}  // namespace quorvel::pipeline
