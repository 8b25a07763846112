#include "pipeline/raw.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/file_ops.h"
#include "core/guarded.h"
#include "core/json.h"
#include "core/paths.h"
#include "core/siphash.h"
#include "libraw_entry.h"
#include "pipeline/cache_files.h"
#include "pipeline/exif.h"
#include "pipeline/jpeg_codec.h"
#include "pipeline/limits.h"
#include "pipeline/path_lock.h"
#include "pipeline/png_codec.h"
#include "pipeline/tiff_codec.h"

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

std::uint32_t be16(std::string_view s, std::size_t i) {
  return (static_cast<std::uint8_t>(s[i]) << 8) | static_cast<std::uint8_t>(s[i + 1]);
}

// The first position at or after `from` where FF D8 FF starts a possible JPEG
// stream with room for its first marker (p + 4 <= size), or npos. The search
// runs over whole RAW files, tens of megabytes of sensor data in which FF
// bytes are common, so it compares 16 positions at a time.
std::size_t next_start_of_image(std::string_view bytes, std::size_t from) {
  const std::size_t n = bytes.size();
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::size_t p = from;
#if defined(__SSE2__)
  const __m128i ff = _mm_set1_epi8(static_cast<char>(0xFF));
  const __m128i soi = _mm_set1_epi8(static_cast<char>(0xD8));
  // Positions p..p+15 each need p + 4 <= n; the loads read up to p + 17.
  for (; p + 19 <= n; p += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + p + 1));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + p + 2));
    const __m128i hit = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(a, ff), _mm_cmpeq_epi8(b, soi)), _mm_cmpeq_epi8(c, ff));
    if (const int mask = _mm_movemask_epi8(hit)) return p + static_cast<std::size_t>(__builtin_ctz(mask));
  }
#endif
  for (; p + 4 <= n; ++p)
    if (data[p] == 0xFF && data[p + 1] == 0xD8 && data[p + 2] == 0xFF) return p;
  return std::string_view::npos;
}

// The first FF at or after `from` that starts a marker: followed by a byte
// that is neither stuffing (00) nor a restart marker (D0..D7); npos when the
// data runs out first. Entropy-coded data holds an FF every few hundred bytes.
std::size_t next_marker(std::string_view bytes, std::size_t from) {
  const std::size_t n = bytes.size();
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::size_t i = from;
#if defined(__SSE2__)
  const __m128i ff = _mm_set1_epi8(static_cast<char>(0xFF));
  const __m128i zero = _mm_setzero_si128();
  const __m128i restart_bits = _mm_set1_epi8(static_cast<char>(0xF8));
  const __m128i restart = _mm_set1_epi8(static_cast<char>(0xD0));
  for (; i + 17 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 1));
    const __m128i data_byte =
        _mm_or_si128(_mm_cmpeq_epi8(b, zero), _mm_cmpeq_epi8(_mm_and_si128(b, restart_bits), restart));
    const __m128i hit = _mm_andnot_si128(data_byte, _mm_cmpeq_epi8(a, ff));
    if (const int mask = _mm_movemask_epi8(hit)) return i + static_cast<std::size_t>(__builtin_ctz(mask));
  }
#endif
  for (; i + 1 < n; ++i) {
    if (data[i] != 0xFF) continue;
    const std::uint8_t next = data[i + 1];
    if (next != 0x00 && (next < 0xD0 || next > 0xD7)) return i;
  }
  return std::string_view::npos;
}

// Scans from nearby starts reach the same end of the entropy-coded data, so
// the last answer is remembered: embedded streams are scanned from many
// candidate starts and must not make the search quadratic.
class EntropyEnds {
 public:
  explicit EntropyEnds(std::string_view bytes) : bytes_(bytes) {}
  // The position of the FF that starts the next marker at or after `from`, or
  // npos when the data runs out first.
  std::size_t next(std::size_t from) {
    if (have_ && from >= from_ && (end_ == std::string_view::npos || from <= end_)) return end_;
    have_ = true;
    from_ = from;
    end_ = next_marker(bytes_, from);
    return end_;
  }

 private:
  std::string_view bytes_;
  bool have_ = false;
  std::size_t from_ = 0, end_ = 0;
};

struct Candidate {
  bool complete = false;
  std::size_t length = 0;  // through the end-of-image marker
  std::uint32_t maxdim = 0;
};

// Marker positions from which a walk through segments is known to fail for a
// reason that does not depend on where the walk began (a broken structure, a
// frame of the wrong kind, data that runs out). A later candidate that walks
// into one of them fails at once, so overlapping candidates are walked once.
class DeadEnds {
 public:
  explicit DeadEnds(std::size_t size) : size_(size) {}
  bool contains(std::size_t at) const { return !bits_.empty() && bits_[at]; }
  void add(const std::vector<std::size_t>& positions) {
    // Short walks are cheap to repeat; only long ones are worth remembering.
    if (positions.size() < 8) return;
    if (bits_.empty()) bits_.assign(size_, false);
    for (std::size_t at : positions) bits_[at] = true;
  }

 private:
  std::size_t size_;
  std::vector<bool> bits_;
};

Candidate parse_candidate(std::string_view bytes, std::size_t p, EntropyEnds& ends, DeadEnds& dead) {
  const std::size_t m = bytes.size() - p;
  std::string_view b = bytes.substr(p);
  std::size_t i = 2;
  std::uint32_t maxdim = 0;
  std::vector<std::size_t> walked;
  auto broken = [&]() {
    dead.add(walked);
    return Candidate{};
  };
  auto skip_segment = [&](std::size_t& at) {
    if (at + 4 > m) return false;
    const std::uint32_t length = be16(b, at + 2);
    if (length < 2 || at + 2 + length > m) return false;
    at += 2 + length;
    return true;
  };
  for (;;) {
    if (i + 1 >= m || static_cast<std::uint8_t>(b[i]) != 0xFF || dead.contains(p + i)) return broken();
    walked.push_back(p + i);
    const auto marker = static_cast<std::uint8_t>(b[i + 1]);
    if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7)) {
      i += 2;
    } else if (marker == 0xDA) {
      if (!skip_segment(i)) return broken();
      const std::size_t end = ends.next(p + i);
      if (end == std::string_view::npos) return broken();
      i = end - p;
    } else if (marker == 0xD9) {
      // Whether this ends a picture depends on the frames seen before it, so
      // it is no dead end for walks that started elsewhere.
      if (maxdim == 0) return {};
      return Candidate{true, i + 2, maxdim};
    } else if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC &&
               i + 9 <= m) {
      if (marker > 0xC2 || static_cast<std::uint8_t>(b[i + 4]) != 8) return broken();
      maxdim = std::max({maxdim, be16(b, i + 5), be16(b, i + 7)});
      if (!skip_segment(i)) return broken();
    } else {
      if (!skip_segment(i)) return broken();
    }
  }
}

}  // namespace

bool is_raw_extension(std::string_view extension) {
  static constexpr std::array<std::string_view, 22> kRaw = {
      "cr2", "cr3", "crw", "nef", "nrw", "arw", "srf", "sr2", "dng", "raf", "orf",
      "rw2", "rwl", "pef", "ptx", "srw", "erf", "3fr", "fff", "x3f", "dcr", "kdc"};
  return extension.size() == 3 && std::find(kRaw.begin(), kRaw.end(), extension) != kRaw.end();
}

std::string lower_extension_of(std::string_view path) {
  auto extension = paths::extension(path);
  if (!extension || !is_valid_utf8(*extension)) return {};
  return paths::ascii_lower(*extension);
}

bool is_generic_raw(std::string_view path) {
  const std::string ext = lower_extension_of(path);
  return is_raw_extension(ext) && ext != "nef" && ext != "nrw";
}

bool is_nikon_raw(std::string_view path) {
  const std::string ext = lower_extension_of(path);
  return ext == "nef" || ext == "nrw";
}

std::optional<EmbeddedJpeg> find_embedded_jpeg(std::string_view bytes) {
  const std::size_t n = bytes.size();
  std::optional<EmbeddedJpeg> best;
  EntropyEnds ends(bytes);
  DeadEnds dead(n);
  std::size_t p = n < 16 ? n : 16;
  while ((p = next_start_of_image(bytes, p)) != std::string_view::npos) {
    const Candidate c = parse_candidate(bytes, p, ends, dead);
    if (!c.complete) {
      ++p;
      continue;
    }
    if (!best || c.maxdim > best->long_side) best = EmbeddedJpeg{p, c.length, c.maxdim};
    p += c.length;
  }
  return best;
}

std::optional<std::string> dng_preview_jpeg(std::string_view bytes) {
  auto dir = read_tiff_directory(bytes);
  if (!dir) return std::nullopt;
  const bool small = dir->width >= 1 && dir->width <= 2048 && dir->height >= 1 && dir->height <= 2048;
  const bool rgb8 = dir->samples_per_pixel == 3 && dir->bits_per_sample == 8 && dir->photometric == 2 &&
                    dir->sample_format == 1;
  if (!small || !rgb8 || !dir->has_sub_ifds) return std::nullopt;
  auto image = decode_tiff_memory(bytes);
  if (!image || image->raster.channels() != Channels::rgb || image->raster.sample() != Sample::u8 ||
      image->raster.size_bytes() < std::size_t(dir->width) * dir->height * 3)
    return std::nullopt;
  auto jpeg = encode_jpeg(image->raster, 90);
  if (!jpeg) return std::nullopt;
  return std::move(*jpeg);
}

std::uint32_t raw_file_orientation(std::string_view bytes) {
  if (auto exif = parse_exif(bytes)) {
    auto orientation = exif->orientation();
    return orientation ? *orientation : 1;
  }
  // Not TIFF-structured (CR3, RAF, ORF, RW2 and the like): ask LibRaw, which
  // knows those containers; without an answer the picture stays as stored.
  auto lock = libraw_lock().lock();
  if (!lock) return 1;
  std::uint32_t orientation = 1;
  char error[kErrorBufferSize] = {0};
  if (libraw_read_orientation(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &orientation, error,
                              sizeof error) != 0)
    return 1;
  return orientation;
}

std::string generic_raw_cache_tag() {
  return std::string("libraw-") + libraw_library_version() + "-srgb16-v1";
}

Result<std::optional<Raster>> libraw_develop_locked(const std::string& path, bool probe) {
  if (!is_generic_raw(path)) return fail(kNotGenericInside);
  auto lock = QV_TRY(libraw_lock().lock());
  char error[kErrorBufferSize] = {0};
  void* image = nullptr;
  const std::uint16_t* samples = nullptr;
  std::uint32_t width = 0, height = 0, colours = 0;
  std::uint64_t count = 0;
  {
    PooledFile file;
    QV_CHECK(with_prefix(file.read(path), kCannotRead));
    if (libraw_develop(reinterpret_cast<const std::uint8_t*>(file.bytes().data()), file.bytes().size(), probe ? 1 : 0,
                       &image, &samples, &width, &height, &colours, &count, error, sizeof error) != 0)
      return fail(kCannotDevelop + error_text(error, sizeof error));
  }
  if (probe) return std::optional<Raster>();

  struct Release {
    void* image;
    ~Release() { libraw_free_developed_image(image); }
  } release{image};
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
  if (!is_generic_raw(path)) return fail(kNotGeneric);
  const FileFacts facts = QV_TRY(read_file_facts(path));
  SipHasher13 hasher;
  hasher.write_text(generic_raw_cache_tag());
  hasher.write_text(path);
  hash_file_facts(hasher, facts);
  const std::string root = QV_TRY(ready_cache_root());
  const std::string target = cache_file_path(root, "generic-raw-", hasher.finish(), "png");

  auto guard = QV_TRY(lock_path(target));
  if (fs::exists(target)) return target;
  std::optional<Raster> developed = QV_TRY(libraw_develop_locked(path, false));
  if (!developed) return fail(kNoResult);
  std::string png = QV_TRY(encode_png(*developed));
  developed.reset();
  QV_CHECK(write_cache_file(target, png));
  return target;
}

Result<QuickDevelopment> quick_develop(std::string_view bytes) {
  libraw_sensor_data sensor{};
  {
    auto lock = QV_TRY(libraw_lock().lock());
    char error[kErrorBufferSize] = {0};
    if (libraw_read_sensor_data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), kMaxImagePixels,
                                &sensor, error, sizeof error) != 0)
      return fail("RAW decode: " + error_text(error, sizeof error));
  }
  struct Release {
    libraw_sensor_data* sensor;
    ~Release() { libraw_free_sensor_data(sensor); }
  } release{&sensor};

  const std::uint32_t cpp = sensor.channels;
  if (cpp < 3) return fail("Unsupported channels-per-pixel: " + std::to_string(cpp));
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
      luminance[j] = 0.2126f * r * mr + 0.7152f * gr + 0.0722f * b * mb;
    }
    float gain = 1.0f;
    if (count > 0) {
      const std::size_t index = std::min(count * 98 / 100, count - 1);
      std::nth_element(luminance.begin(), luminance.begin() + static_cast<std::ptrdiff_t>(index), luminance.end());
      const float p98 = luminance[index];
      if (p98 > 0.001f) gain = 0.9f / p98;
    }
    std::vector<float>().swap(luminance);
    if (count < std::size_t(sensor.width) * sensor.height) return fail("Buffer size mismatch building RGB image");
    auto image = QV_TRY(Raster::allocate(sensor.width, sensor.height, Channels::rgb, Sample::u8));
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
    return QuickDevelopment{std::move(*jpeg), sensor.orientation};
  } catch (const std::bad_alloc&) {
    return fail(kOutOfMemory);
  }
}

}  // namespace quorvel::pipeline
