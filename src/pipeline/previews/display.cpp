#include "pipeline/previews/display.h"

#include <dirent.h>

#include <memory>

#include "core/file_kinds.h"
#include "core/file_ops.h"
#include "core/json.h"
#include "core/paths.h"
#include "core/siphash.h"
#include "pipeline/codecs/avif_codec.h"
#include "pipeline/cache/cache_files.h"
#include "container/containers.h"
#include "container/exif.h"
#include "container/exif_orientation.h"
#include "container/file_window.h"
#include "pipeline/codecs/heif.h"
#include "pipeline/codecs/jpeg_codec.h"
#include "pipeline/colour/jpeg_color.h"
#include "pipeline/image/limits.h"
#include "pipeline/sdk/nikon_renderer.h"
#include "pipeline/cache/path_lock.h"
#include "pipeline/codecs/png_codec.h"
#include "pipeline/raw/preview_copy.h"
#include "pipeline/raw/raw.h"
#include "pipeline/codecs/tiff_codec.h"

namespace quorvel::pipeline {

namespace {

// Whether a picture shown with this orientation needs it written into its
// JPEG: 1 is upright, and values outside 1..8 are not orientations.
bool adds_orientation(std::uint32_t orientation) { return orientation >= 2 && orientation <= 8; }

constexpr int kConversionQuality = 75;
constexpr std::uint32_t kNikonPreviewMinimum = 1000;

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && paths::ascii_lower(a) == paths::ascii_lower(b);
}

// A same-stem ".jpg" in the RAW file's folder (the first one listed), else the
// last same-stem ".jpeg"; stems and extensions compared without ASCII case.
std::optional<std::string> same_stem_jpeg(const std::string& raw_path) {
  auto folder = paths::parent(raw_path);
  auto stem = paths::file_stem(raw_path);
  if (!folder || folder->empty() || !stem || !is_valid_utf8(*stem)) return std::nullopt;
  const std::string dir(*folder);
  struct Closer {
    void operator()(DIR* d) const { closedir(d); }
  };
  std::unique_ptr<DIR, Closer> listing(opendir(dir.c_str()));
  if (!listing) return std::nullopt;
  std::optional<std::string> jpeg;
  while (dirent* entry = readdir(listing.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // Names first: only entries that could be the sibling need a metadata read.
    auto entry_stem = paths::file_stem(name);
    auto extension = paths::extension(name);
    if (!entry_stem || !extension || !equal_ignoring_ascii_case(*entry_stem, *stem)) continue;
    const bool jpg = equal_ignoring_ascii_case(*extension, "jpg");
    if (!jpg && !equal_ignoring_ascii_case(*extension, "jpeg")) continue;
    const std::string candidate = paths::join(dir, name);
    if (!fs::is_regular_file(candidate)) continue;
    if (jpg) return candidate;
    jpeg = candidate;
  }
  return jpeg;
}

Status finish(const std::string& target, std::string_view bytes, const shell::CacheConfig& config, bool prune) {
  QV_CHECK(write_cache_file(target, bytes));
  if (prune) shell::prune_cache_if_due(config);
  return {};
}

// What a conversion needs of its source besides the pixels.
struct Converted {
  Raster raster;
  ColourDescription colour;
  std::uint32_t orientation = 1;
};

Result<Converted> decode_conversion_source(const std::string& path, const std::string& ext) {
  Converted c;
  if (ext == "heic" || ext == "heif") {
    PooledFile file;
    QV_CHECK(file.read(path));
    // The conversion writes 8 bits: deeper samples are narrowed by the decoder.
    HeifImage image = QV_TRY(decode_heif(file.bytes(), {}, DeepSamples::narrowed));
    c.raster = std::move(image.raster);
    c.colour = std::move(image.colour);  // libheif has turned the pixels upright
  } else if (ext == "avif") {
    PooledFile file;
    QV_CHECK(file.read(path));
    AvifImage image = QV_TRY(decode_avif(file.bytes(), {}, DeepSamples::narrowed));
    c.raster = std::move(image.raster);
    c.colour = std::move(image.colour);
    c.orientation = image.orientation;
  } else {
    TiffImage image = QV_TRY(decode_tiff_file(path));
    c.raster = std::move(image.raster);
    c.colour.icc = std::move(image.icc);
    c.orientation = QV_TRY(orientation_of_file(path, kShownOrientation));
  }
  return c;
}

// A JPEG of the converted picture that keeps the source's colour profile and
// orientation, so that wide-gamut and rotated pictures show as they should.
Result<std::string> conversion_jpeg(Converted source) {
  std::string jpeg;
  {
    Raster rgb = source.raster.channels() == Channels::rgb && source.raster.sample() == Sample::u8
                     ? std::move(source.raster)
                     : QV_TRY(to_rgb8(source.raster));
    source.raster = Raster();
    jpeg = QV_TRY(encode_jpeg(rgb, kConversionQuality));
  }
  if (auto profile = profile_to_embed(source.colour)) jpeg = QV_TRY(embed_jpeg_icc(jpeg, *profile));
  return set_jpeg_orientation(jpeg, source.orientation);
}

Result<std::string> convert(const std::string& path, const std::string& ext, const shell::CacheConfig& config,
                            bool prune) {
  const std::string target = QV_TRY(display_cache_path(path, false));
  if (is_cache_hit(target)) return target;
  Converted source = QV_TRY(decode_conversion_source(path, ext));
  const std::string jpeg = QV_TRY(conversion_jpeg(std::move(source)));
  QV_CHECK(finish(target, jpeg, config, prune));
  return target;
}

// Writes the embedded preview of a RAW file, oriented like the file; false
// when the file has no usable one, cannot be read or the preview cannot be
// oriented (the caller develops the file instead). The file is read through
// small windows, never held whole: only the preview itself is in memory.
Result<bool> write_embedded_preview(const std::string& path, const std::string& ext, const std::string& target) {
  auto file = FileWindow::open(path);
  if (!file) return false;
  std::optional<std::string> dng_preview;
  if (paths::is_generic_raw_path(path) && ext == "dng") dng_preview = dng_preview_jpeg_of_file(path);
  const std::uint32_t orientation = raw_file_orientation(*file);
  if (file->failed()) return false;
  const std::uint32_t minimum = paths::is_generic_raw_path(path) ? 1 : kNikonPreviewMinimum;
  std::optional<EmbeddedJpeg> found;
  // A preview written as it is goes into the cache file while the search
  // reads it: its megabytes are read once, and never held whole. (When the
  // cache file cannot be made, the search runs alone and the write below
  // gives the reason, if there is a preview to write.)
  std::optional<fs::AtomicFile> out;
  std::optional<PreviewCopy> copy;
  if (!dng_preview && !adds_orientation(orientation))
    if (auto made = create_cache_file_unwaited(target)) copy.emplace(out.emplace(std::move(*made)), file->fd());
  if (!dng_preview) {
    found = find_embedded_jpeg(*file, copy ? &*copy : nullptr);
    if (!found || found->long_side < minimum || file->failed()) return false;
  }
  if (copy) {
    if (!QV_TRY(copy->finish(*found))) return false;
    QV_CHECK(out->commit());
    return true;
  }
  const std::string_view jpeg = dng_preview ? std::string_view(*dng_preview) : file->at(found->offset, found->length);
  if (file->failed()) return false;
  // The preview is written as it is unless it needs the file's orientation.
  auto oriented = oriented_jpeg(jpeg, orientation);
  if (!oriented) return false;
  QV_CHECK(write_cache_file_unwaited(target, *oriented ? std::string_view(**oriented) : jpeg));
  return true;
}

Result<std::string> developed_jpeg(const std::string& path) {
  if (paths::is_generic_raw_path(path)) {
    const std::string png_path = QV_TRY(develop_generic_raw(path));
    std::string jpeg;
    {
      const std::string png = QV_TRY(read_image_file(png_path));
      Raster developed = QV_TRY(decode_png(png));
      Raster rgb = QV_TRY(to_rgb8(developed));
      jpeg = QV_TRY(encode_jpeg(rgb, kConversionQuality));
    }
    return jpeg;
  }
  PooledFile file;
  QV_CHECK(file.read(path));
  const std::string developed = QV_TRY(quick_develop(file.bytes()));
  // The file's own EXIF, read as every road reads it, not LibRaw's reading
  // of it, which turns a value it does not know (0) a quarter.
  return set_jpeg_orientation(developed, raw_file_orientation(file.bytes()));
}

Result<std::string> raw_display(const std::string& path, const std::string& ext, const shell::CacheConfig& config,
                                const SiblingMap* siblings, bool prune) {
  if (siblings) {
    if (!siblings->empty())
      if (auto found = siblings->find(path); found != siblings->end()) return found->second;
  } else if (auto jpeg = same_stem_jpeg(path)) {
    return *jpeg;
  }
  const std::string target = QV_TRY(display_cache_path(path, true));
  if (is_cache_hit(target)) return target;
  if (QV_TRY(write_embedded_preview(path, ext, target))) {
    if (prune) shell::prune_cache_if_due(config);
    return target;
  }
  const std::string jpeg = QV_TRY(developed_jpeg(path));
  QV_CHECK(finish(target, jpeg, config, prune));
  return target;
}

}  // namespace

Result<std::string> display_cache_path(const std::string& image_path, bool raw) {
  SipHasher13 hasher;
  hasher.write_text(image_path);
  if (raw) hasher.write_text("raw-orientation-v1");
  if (auto facts = read_file_facts(image_path)) hash_file_facts(hasher, *facts);
  const std::string root = QV_TRY(ready_cache_root());
  return cache_file_path(root, "", hasher.finish(), "jpg");
}

Result<std::string> decode_for_display(const std::string& image_path, const shell::CacheConfig& config,
                                       const SiblingMap* siblings, bool prune) {
  const std::string ext = paths::lower_extension(image_path);
  if (ext == "tif" || ext == "tiff" || ext == "avif" || ext == "heic" || ext == "heif")
    return convert(image_path, ext, config, prune);
  if (paths::is_raw_extension(ext)) return raw_display(image_path, ext, config, siblings, prune);
  return image_path;
}

Result<std::string> decode_locked(const std::string& image_path, const shell::CacheConfig& config,
                                  const SiblingMap* siblings, bool prune) {
  auto guard = QV_TRY(lock_path(image_path));
  return decode_for_display(image_path, config, siblings, prune);
}

Result<std::string> set_jpeg_orientation(std::string_view jpeg, std::uint32_t orientation) {
  auto oriented = QV_TRY(oriented_jpeg(jpeg, orientation));
  return oriented ? std::move(*oriented) : std::string(jpeg);
}

Result<std::optional<std::string>> oriented_jpeg(std::string_view jpeg, std::uint32_t orientation) {
  if (!adds_orientation(orientation)) return std::optional<std::string>();
  JpegFile file = QV_TRY(JpegFile::parse(jpeg));
  Exif exif;
  if (auto old = file.exif()) {
    if (auto parsed = parse_exif(*old)) {
      const auto own = orientation_field(*parsed, kShownOrientation);
      if (own && *own >= 1 && *own <= 8) return std::optional<std::string>();
      exif = std::move(*parsed);
    }
  }
  std::erase_if(exif.fields,
                [](const ExifField& f) { return f.ifd == ExifIfd::primary && f.tag == kOrientationTag; });
  exif.fields.push_back(short_field(ExifIfd::primary, kOrientationTag, static_cast<std::uint16_t>(orientation)));
  const std::string tiff = QV_TRY(write_exif(exif));
  file.remove_exif();
  auto& segments = file.segments();
  if (segments.size() < 3) return fail("invalid JPEG: too few segments to place the EXIF segment");
  segments.insert(segments.begin() + 3, JpegFile::exif_segment(tiff));
  return std::optional<std::string>(QV_TRY(file.serialize()));
}

Result<ProcessingSource> load_for_processing(const std::string& image_path, const records::Sidecar& record) {
  records::Sidecar copy = records::normalize_sidecar(record);
  // NEF and NRW files are processed from a full-size Nikon SDK render that
  // already carries the Nikon settings; the generic develop would apply a
  // second, unrelated development on top.
  if (paths::is_nikon_raw_path(image_path)) {
    const records::NikonDevelop nikon = copy.develop.nikon.value_or(records::NikonDevelop{});
    std::string render = QV_TRY(render_nikon_cached(image_path, nikon, /*preview=*/false, /*sixteen_bit=*/false));
    copy.develop = records::Develop{.nikon = copy.develop.nikon};
    return ProcessingSource{std::move(render), std::move(copy)};
  }
  if (paths::is_generic_raw_path(image_path)) {
    std::string png = QV_TRY(develop_generic_raw(image_path));
    return ProcessingSource{std::move(png), std::move(copy)};
  }
  std::string display = QV_TRY(decode_locked(image_path, shell::CacheConfig{2048, 30}, nullptr, true));
  return ProcessingSource{std::move(display), std::move(copy)};
}

}  // namespace quorvel::pipeline
