#include "pipeline/previews/thumbnails.h"

#include "core/file_ops.h"
#include "core/paths.h"
#include "core/siphash.h"
#include "pipeline/cache/cache_files.h"
#include "container/containers.h"
#include "pipeline/codecs/decode.h"
#include "pipeline/previews/display.h"
#include "container/format.h"
#include "pipeline/codecs/jpeg_codec.h"
#include "pipeline/image/limits.h"
#include "container/exif_orientation.h"
#include "pipeline/render/orientation.h"
#include "pipeline/cache/path_lock.h"
#include "pipeline/codecs/png_codec.h"
#include "pipeline/codecs/png_fast.h"
#include "pipeline/render/scaler.h"

namespace quorvel::pipeline {

namespace {

constexpr const char* kCacheTag = "thumbnail-v1-640";
// Decodes of formats without DCT scaling may not take more than this.
constexpr std::uint64_t kThumbnailDecodeBytes = std::uint64_t(512) << 20;
constexpr std::uint64_t kMaxRecordBytes = 64 * 1024;

Result<std::uint32_t> u32_of(const Json& v, const char* key) {
  if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<std::int64_t>() >= 0))
    return fail(std::string("invalid thumbnail record: ") + key);
  const auto n = v.get<std::uint64_t>();
  if (n > 0xffffffffu) return fail(std::string("invalid thumbnail record: ") + key);
  return static_cast<std::uint32_t>(n);
}

struct Source {
  Raster raster;
  std::uint32_t width = 0, height = 0;  // the source's full size
};

// The colour chunks a PNG source hands on, in the order they are inserted
// after IHDR (so that the thumbnail ends up with cICP, sRGB, cHRM, gAMA).
constexpr const char* kPngColourChunks[] = {"gAMA", "cHRM", "sRGB", "cICP"};

std::uint32_t be32_at(std::string_view data, std::size_t at) {
  return std::uint32_t(std::uint8_t(data[at])) << 24 | std::uint32_t(std::uint8_t(data[at + 1])) << 16 |
         std::uint32_t(std::uint8_t(data[at + 2])) << 8 | std::uint8_t(data[at + 3]);
}

// Whether a colour chunk of the source holds a value a reader accepts: the
// length of its kind, values in their range. Chromaticities are positive
// fractions (times 100000) whose y is not 0.
bool colour_value_holds(const PngChunk& c) {
  const std::string_view d = c.data;
  if (c.type == "gAMA") return d.size() == 4 && be32_at(d, 0) != 0 && be32_at(d, 0) <= 0x7fffffffu;
  if (c.type == "sRGB") return d.size() == 1 && std::uint8_t(d[0]) <= 3;
  if (c.type == "cICP") return d.size() == 4 && d[2] == 0 && std::uint8_t(d[3]) <= 1;
  if (c.type == "cHRM") {
    if (d.size() != 32) return false;
    for (std::size_t i = 0; i < 8; ++i) {
      const std::uint32_t v = be32_at(d, i * 4);
      if (v > 100000 || (i % 2 == 1 && v == 0)) return false;
    }
    return true;
  }
  return false;
}

// An ICC profile whose header says what it is: its declared size is its size,
// and it carries the profile signature.
bool profile_holds(std::string_view icc) {
  return icc.size() >= 132 && be32_at(icc, 0) == icc.size() && icc.substr(36, 4) == "acsp";
}

// Carries the source's colour description into the encoded thumbnail.
Result<std::string> with_source_colour(std::string png, std::string_view bytes, ImageFormat format) {
  std::vector<PngChunk> chunks;
  std::optional<std::string> icc;
  switch (format) {
    case ImageFormat::jpeg: {
      JpegFile file = QV_TRY(JpegFile::parse_headers(bytes));
      icc = file.icc_profile();
      break;
    }
    case ImageFormat::webp: {
      WebpFile file = QV_TRY(WebpFile::parse(bytes));
      if (auto profile = file.icc_profile()) icc = std::string(*profile);
      break;
    }
    case ImageFormat::png: {
      // What the chunks say, written anew: a damaged chunk of the source
      // (its CRC, its length, its value) is left out, not copied.
      PngFile file = QV_TRY(PngFile::parse(bytes));
      for (const char* type : kPngColourChunks)
        if (const PngChunk* c = file.find(type); c && PngFile::crc_matches(*c) && colour_value_holds(*c))
          chunks.push_back(PngFile::make_chunk(c->type, c->data));
      if (const PngChunk* c = file.find("iCCP"); c && PngFile::crc_matches(*c))
        if (auto profile = file.icc_profile(); profile && profile_holds(*profile)) icc = std::move(*profile);
      break;
    }
    default: break;
  }
  if (chunks.empty() && !icc) return png;
  PngFile thumbnail = QV_TRY(PngFile::parse(png));
  for (auto& c : chunks) thumbnail.insert_after_header(std::move(c));
  if (icc) QV_CHECK(thumbnail.set_icc_profile(*icc));
  return thumbnail.serialize();
}

}  // namespace

Json thumbnail_json(const Thumbnail& t) {
  Json j = Json::object();
  j["path"] = t.path;
  j["width"] = t.width;
  j["height"] = t.height;
  return j;
}

Result<Thumbnail> thumbnail_from_json(const Json& value) {
  Thumbnail t;
  if (value.is_array()) {
    if (value.size() != 3 || !value[0].is_string()) return fail("invalid thumbnail record");
    t.path = value[0].get<std::string>();
    t.width = QV_TRY(u32_of(value[1], "width"));
    t.height = QV_TRY(u32_of(value[2], "height"));
    return t;
  }
  if (!value.is_object()) return fail("invalid thumbnail record");
  auto path = value.find("path");
  auto width = value.find("width");
  auto height = value.find("height");
  if (path == value.end() || width == value.end() || height == value.end() || !path->is_string())
    return fail("invalid thumbnail record");
  t.path = path->get<std::string>();
  t.width = QV_TRY(u32_of(*width, "width"));
  t.height = QV_TRY(u32_of(*height, "height"));
  return t;
}

std::string thumbnail_record_path(const std::string& target) {
  const auto dot = target.rfind('.');
  return (dot == std::string::npos ? target : target.substr(0, dot)) + ".json";
}

namespace {

std::optional<Thumbnail> cached(const std::string& target) {
  if (!fs::is_regular_file(target)) return std::nullopt;
  auto text = read_image_file(thumbnail_record_path(target), kMaxRecordBytes);
  if (!text) return std::nullopt;
  auto json = parse_json(*text);
  if (!json) return std::nullopt;
  auto record = thumbnail_from_json(*json);
  if (!record || record->path != target || record->width == 0 || record->height == 0) return std::nullopt;
  return std::move(*record);
}

}  // namespace

Result<Thumbnail> cached_or_made(const std::string& target, bool regenerate, const std::string& display,
                                 const PictureMaker& make) {
  auto guard = QV_TRY(lock_path(target));
  if (!regenerate)
    if (auto hit = cached(target)) return *hit;
  PooledFile file;
  QV_CHECK(file.read(display));
  DisplayBytes read;
  read.bytes = file.bytes();
  read.orientation = QV_TRY(orientation_of_container(read.bytes, kShownOrientation));
  read.format = QV_TRY(require_format(read.bytes));
  return make(read);
}

// Thumbnails and their records are made again quickly from their source, and
// a thumbnail that fails to load is asked for again: the disk is not waited for.
Status write_thumbnail_record(const Thumbnail& record) {
  return write_cache_file_unwaited(thumbnail_record_path(record.path), to_json_text(thumbnail_json(record)));
}

Result<std::string> picture_cache_target(std::string_view tag, std::string_view prefix, std::string_view extension,
                                         const std::string& image_path, const std::string& display) {
  const FileFacts image_facts = QV_TRY(read_file_facts(image_path));
  const FileFacts display_facts = QV_TRY(read_file_facts(display));
  SipHasher13 hasher;
  hasher.write_text(tag);
  hasher.write_text(image_path);
  hash_file_facts(hasher, image_facts);
  hasher.write_text(display);
  hash_file_facts(hasher, display_facts);
  const std::string root = QV_TRY(ready_cache_root());
  return cache_file_path(root, prefix, hasher.finish(), extension);
}

namespace {

Result<Thumbnail> make_thumbnail(const std::string& target, const std::string& display, const DisplayBytes& read) {
  const std::string_view bytes = read.bytes;
  const std::uint32_t orientation = read.orientation;
  const ImageFormat format = read.format;
  const bool swap = swaps_sides(orientation);

  Source source;
  if (format == ImageFormat::jpeg) {
    const JpegHeader header = QV_TRY(read_jpeg_header(bytes));
    source.width = header.width;
    source.height = header.height;
    const JpegFile headers = QV_TRY(JpegFile::parse_headers(bytes));
    // CMYK and YCCK JPEGs are shown by the web view as they are.
    if (headers.frame_components() == 4)
      return Thumbnail{display, swap ? source.height : source.width, swap ? source.width : source.height};
    if (auto scaled = decode_jpeg_scaled(bytes, kThumbnailSide)) source.raster = std::move(*scaled);
    else source.raster = QV_TRY(decode_jpeg(bytes, DecodeLimits{kMaxImagePixels, kThumbnailDecodeBytes}));
  } else {
    source.raster = QV_TRY(decode_image(bytes, format, DecodeLimits{kMaxImagePixels, kThumbnailDecodeBytes}));
    source.width = source.raster.width();
    source.height = source.raster.height();
  }

  Raster picture = std::move(source.raster);
  if (std::max(picture.width(), picture.height()) > kThumbnailSide) {
    const Size size = fit_within(picture.width(), picture.height(), kThumbnailSide);
    picture = QV_TRY(resize_area(picture, size.width, size.height));
  }
  picture = QV_TRY(apply_orientation(std::move(picture), orientation));
  std::string png = QV_TRY(encode_png_fast(picture));
  png = QV_TRY(with_source_colour(std::move(png), bytes, format));

  QV_CHECK(write_cache_file_unwaited(target, png));
  const Thumbnail record{target, swap ? source.height : source.width, swap ? source.width : source.height};
  QV_CHECK(write_thumbnail_record(record));
  return record;
}

}  // namespace

Result<Thumbnail> build_thumbnail(const std::string& target, bool regenerate, const std::string& display) {
  return cached_or_made(target, regenerate, display,
                        [&](const DisplayBytes& read) { return make_thumbnail(target, display, read); });
}

Result<Thumbnail> get_thumbnail(const std::string& image_path, bool regenerate, const shell::CacheConfig& config) {
  const std::string display = QV_TRY(decode_locked(image_path, config, nullptr, true));
  const std::string target = QV_TRY(picture_cache_target(kCacheTag, "thumb-", "png", image_path, display));
  Thumbnail thumbnail = QV_TRY(build_thumbnail(target, regenerate, display));
  shell::prune_cache_if_due(config);
  return thumbnail;
}

}  // namespace quorvel::pipeline
