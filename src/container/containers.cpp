#include "container/containers.h"

#include <zlib.h>

#include <algorithm>

#include "container/format.h"
#include "container/heif_file.h"
#include "container/jpeg_walk.h"

namespace quorvel::pipeline {

namespace {

std::uint8_t byte_at(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }
std::uint32_t be32(std::string_view s, std::size_t i) {
  return (std::uint32_t(byte_at(s, i)) << 24) | (byte_at(s, i + 1) << 16) | (byte_at(s, i + 2) << 8) | byte_at(s, i + 3);
}
std::uint32_t le32(std::string_view s, std::size_t i) {
  return (std::uint32_t(byte_at(s, i + 3)) << 24) | (byte_at(s, i + 2) << 16) | (byte_at(s, i + 1) << 8) | byte_at(s, i);
}
void put_be16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}
void put_be32(std::string& out, std::uint32_t v) {
  put_be16(out, v >> 16);
  put_be16(out, v & 0xffff);
}
void put_le32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

constexpr std::string_view kIccSignature("ICC_PROFILE\0", 12);
constexpr std::size_t kMaxIccChunk = 65535 - 2 - 14;
// An inflated iCCP profile may not be larger than this.
constexpr std::size_t kMaxInflatedProfile = 64u << 20;

Failure jpeg_error(const char* what) { return fail(std::string("invalid JPEG: ") + what); }
Failure png_error(const char* what) { return fail(std::string("invalid PNG: ") + what); }
Failure webp_error(const char* what) { return fail(std::string("invalid WebP: ") + what); }

bool starts_with(const JpegSegment& s, std::string_view signature) {
  return s.contents.size() >= signature.size() && std::string_view(s.contents).substr(0, signature.size()) == signature;
}

}  // namespace

// ------------------------------------------------------------------- JPEG

bool is_exif_segment(const JpegSegment& s) { return s.marker == 0xE1 && starts_with(s, kExifSignature); }
bool is_xmp_segment(const JpegSegment& s) { return s.marker == 0xE1 && starts_with(s, kXmpSignature); }
bool is_iptc_segment(const JpegSegment& s) { return s.marker == 0xED; }
bool is_icc_segment(const JpegSegment& s) { return s.marker == 0xE2 && starts_with(s, kIccSignature); }

Result<JpegFile> JpegFile::parse(std::string_view bytes) { return parse(bytes, kEditorWalk, true); }

Result<JpegFile> JpegFile::parse(std::string_view bytes, const JpegWalkRule& rule) { return parse(bytes, rule, true); }

Result<JpegFile> JpegFile::parse_headers(std::string_view bytes) { return parse(bytes, kEditorWalk, false); }

Result<JpegFile> JpegFile::parse(std::string_view bytes, const JpegWalkRule& rule, bool keep_tail) {
  JpegFile file;
  file.has_tail_ = keep_tail;
  MemoryTiff data(bytes);
  const JpegWalked walked = QV_TRY(walk_jpeg_segments(data, rule, [&](const JpegSegmentHead& head) {
    JpegSegment segment;
    segment.marker = head.marker;
    segment.fill = head.fill;
    segment.has_length = head.has_length;
    segment.contents = std::string(bytes.substr(head.contents, head.length));
    file.segments_.push_back(std::move(segment));
    return true;
  }));
  // Past the first scan's header (at its marker under a rule that does not
  // read it), or from the fill bytes before an EOI that ends a file of tables
  // only: kept as it is.
  if (keep_tail) file.tail_ = std::string(bytes.substr(walked.rest));
  return file;
}

Result<std::string> JpegFile::serialize() const {
  if (!has_tail_) return fail("a JPEG parsed for its headers only cannot be written");
  std::string out("\xFF\xD8", 2);
  std::size_t size = 2 + tail_.size();
  for (const auto& s : segments_) size += s.fill + 4 + s.contents.size();
  out.reserve(size);
  for (const auto& s : segments_) {
    out.append(s.fill, '\xFF');
    out.push_back('\xFF');
    out.push_back(static_cast<char>(s.marker));
    if (!s.has_length) continue;
    if (s.contents.size() > kMaxSegmentContents) return jpeg_error("segment longer than 65533 bytes");
    put_be16(out, static_cast<std::uint32_t>(s.contents.size() + 2));
    out += s.contents;
  }
  out += tail_;
  return out;
}

bool JpegFile::is_frame_marker(std::uint8_t m) {
  return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

const JpegSegment* JpegFile::frame() const {
  for (const auto& s : segments_)
    if (is_frame_marker(s.marker)) return &s;
  return nullptr;
}

std::optional<int> JpegFile::frame_components() const {
  for (const auto& s : segments_)
    if (is_frame_marker(s.marker) && s.contents.size() >= 6) return byte_at(s.contents, 5);
  return std::nullopt;
}

Result<std::optional<std::string>> JpegFile::read_icc_profile(DamagedProfile rule) const {
  auto damaged = [&](const char* text) -> Result<std::optional<std::string>> {
    if (rule == DamagedProfile::none) return std::optional<std::string>();
    return fail(text);
  };
  struct Chunk {
    std::uint8_t sequence, count;
    std::string_view payload;
  };
  std::vector<Chunk> chunks;
  for (const auto& s : segments_) {
    if (!is_icc_segment(s)) continue;
    if (s.contents.size() < 14) return damaged(kIccHeaderDamaged);
    chunks.push_back({byte_at(s.contents, 12), byte_at(s.contents, 13), std::string_view(s.contents).substr(14)});
  }
  if (chunks.empty()) return std::optional<std::string>();
  std::stable_sort(chunks.begin(), chunks.end(), [](const Chunk& a, const Chunk& b) { return a.sequence < b.sequence; });
  std::string profile;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (chunks[i].sequence != i + 1 || chunks[i].count != chunks.size()) return damaged(kIccChunksDamaged);
    profile += chunks[i].payload;
  }
  return std::optional<std::string>(std::move(profile));
}

std::optional<std::string> JpegFile::icc_profile() const { return *read_icc_profile(DamagedProfile::none); }

Result<std::vector<JpegSegment>> icc_profile_segments(std::string_view profile) {
  const std::size_t chunks = std::max<std::size_t>(1, (profile.size() + kMaxIccChunk - 1) / kMaxIccChunk);
  if (chunks > 255) return jpeg_error("ICC profile too large");
  std::vector<JpegSegment> segments;
  for (std::size_t i = 0; i < chunks; ++i) {
    JpegSegment s;
    s.marker = 0xE2;
    s.contents = std::string(kIccSignature);
    s.contents.push_back(static_cast<char>(i + 1));
    s.contents.push_back(static_cast<char>(chunks));
    s.contents += profile.substr(i * kMaxIccChunk, kMaxIccChunk);
    segments.push_back(std::move(s));
  }
  return segments;
}

Status JpegFile::set_icc_profile(std::string_view profile) {
  std::erase_if(segments_, is_icc_segment);
  if (profile.empty()) return {};
  std::vector<JpegSegment> inserted = QV_TRY(icc_profile_segments(profile));
  // After the leading APP0/APP1 segments (JFIF and EXIF stay first).
  auto at = segments_.begin();
  while (at != segments_.end() && (at->marker == 0xE0 || at->marker == 0xE1)) ++at;
  segments_.insert(at, std::make_move_iterator(inserted.begin()), std::make_move_iterator(inserted.end()));
  return {};
}

std::optional<std::string_view> JpegFile::exif() const {
  for (const auto& s : segments_)
    if (is_exif_segment(s)) return std::string_view(s.contents).substr(6);
  return std::nullopt;
}

void JpegFile::remove_exif() { std::erase_if(segments_, is_exif_segment); }

JpegSegment JpegFile::exif_segment(std::string_view tiff) {
  JpegSegment s;
  s.marker = 0xE1;
  s.contents = std::string(kExifSignature);
  s.contents += tiff;
  return s;
}

// -------------------------------------------------------------------- PNG

namespace {
constexpr std::string_view kPngSignature("\x89PNG\r\n\x1A\n", 8);

std::uint32_t chunk_crc(std::string_view type, std::string_view data) {
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(type.data()), static_cast<uInt>(type.size()));
  // zlib takes at most 4 GiB per call; chunk data is below 2^31 bytes by format.
  crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
  return static_cast<std::uint32_t>(crc);
}

}  // namespace

Result<std::string> inflate_icc_profile(std::string_view compressed) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return png_error("cannot start inflating");
  std::string out;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  z.avail_in = static_cast<uInt>(compressed.size());
  char buffer[16384];
  int code = Z_OK;
  while (code != Z_STREAM_END) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    code = inflate(&z, Z_NO_FLUSH);
    if (code != Z_OK && code != Z_STREAM_END) {
      inflateEnd(&z);
      return png_error("damaged compressed profile");
    }
    out.append(buffer, sizeof buffer - z.avail_out);
    if (out.size() > kMaxInflatedProfile) {
      inflateEnd(&z);
      return png_error("compressed profile expands too far");
    }
    if (code == Z_OK && z.avail_in == 0 && z.avail_out != 0) {
      inflateEnd(&z);
      return png_error("compressed profile ends early");
    }
  }
  inflateEnd(&z);
  return out;
}

Result<PngFile> PngFile::parse(std::string_view bytes) {
  if (bytes.substr(0, 8) != kPngSignature) return png_error("missing signature");
  PngFile file;
  std::size_t at = 8;
  while (at < bytes.size()) {
    if (at + 12 > bytes.size()) return png_error("data ends inside a chunk header");
    const std::uint32_t length = be32(bytes, at);
    if (length > 0x7fffffffu || length > bytes.size() - at - 12) return png_error("chunk runs past the end of the data");
    PngChunk chunk;
    chunk.type = std::string(bytes.substr(at + 4, 4));
    chunk.data = std::string(bytes.substr(at + 8, length));
    chunk.crc = be32(bytes, at + 8 + length);
    at += 12 + length;
    const bool end = chunk.type == "IEND";
    file.chunks_.push_back(std::move(chunk));
    if (end) {
      file.trailer_ = std::string(bytes.substr(at));
      break;
    }
  }
  if (file.chunks_.empty() || file.chunks_.front().type != "IHDR") return png_error("IHDR is not the first chunk");
  return file;
}

std::string PngFile::serialize() const {
  std::string out(kPngSignature);
  for (const auto& c : chunks_) {
    put_be32(out, static_cast<std::uint32_t>(c.data.size()));
    out += c.type;
    out += c.data;
    put_be32(out, c.crc);
  }
  out += trailer_;
  return out;
}

const PngChunk* PngFile::find(std::string_view type) const {
  for (const auto& c : chunks_)
    if (c.type == type) return &c;
  return nullptr;
}

void PngFile::remove(std::string_view type) {
  std::erase_if(chunks_, [&](const PngChunk& c) { return c.type == type; });
}

void PngFile::insert_after_header(PngChunk chunk) {
  auto at = chunks_.begin();
  if (at != chunks_.end() && at->type == "IHDR") ++at;
  chunks_.insert(at, std::move(chunk));
}

PngChunk PngFile::make_chunk(std::string_view type, std::string data) {
  PngChunk c;
  c.type = std::string(type);
  c.crc = chunk_crc(type, data);
  c.data = std::move(data);
  return c;
}

bool PngFile::crc_matches(const PngChunk& chunk) { return chunk.crc == chunk_crc(chunk.type, chunk.data); }

std::optional<std::string> PngFile::icc_profile() const {
  const PngChunk* c = find("iCCP");
  if (!c) return std::nullopt;
  const auto name_end = c->data.find('\0');
  if (name_end == std::string::npos || name_end + 2 > c->data.size() || c->data[name_end + 1] != 0) return std::nullopt;
  auto profile = inflate_icc_profile(std::string_view(c->data).substr(name_end + 2));
  if (!profile) return std::nullopt;
  return std::move(*profile);
}

Status PngFile::set_icc_profile(std::string_view profile) {
  remove("iCCP");
  if (profile.empty()) return {};
  uLongf size = compressBound(static_cast<uLong>(profile.size()));
  std::string data("ICC Profile\0\0", 13);
  const std::size_t head = data.size();
  data.resize(head + size);
  if (compress2(reinterpret_cast<Bytef*>(data.data() + head), &size, reinterpret_cast<const Bytef*>(profile.data()),
                static_cast<uLong>(profile.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
    return png_error("cannot compress the profile");
  data.resize(head + size);
  insert_after_header(make_chunk("iCCP", std::move(data)));
  return {};
}

std::optional<std::string_view> PngFile::exif() const {
  const PngChunk* c = find("eXIf");
  if (!c) return std::nullopt;
  return std::string_view(c->data);
}

// ------------------------------------------------------------------- WebP

Result<WebpFile> WebpFile::parse(std::string_view bytes) {
  if (bytes.size() < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WEBP")
    return webp_error("missing RIFF header");
  const std::uint64_t declared = le32(bytes, 4);
  if (declared < 4 || declared + 8 > bytes.size()) return webp_error("RIFF size runs past the end of the data");
  const std::size_t end = static_cast<std::size_t>(declared + 8);
  WebpFile file;
  std::size_t at = 12;
  while (at < end) {
    if (at + 8 > end) return webp_error("data ends inside a chunk header");
    const std::uint32_t size = le32(bytes, at + 4);
    if (size > end - at - 8) return webp_error("chunk runs past the end of the data");
    WebpChunk chunk;
    chunk.fourcc = std::string(bytes.substr(at, 4));
    chunk.data = std::string(bytes.substr(at + 8, size));
    at += 8 + size;
    if (size % 2) {
      if (at >= end) return webp_error("missing padding byte");
      chunk.pad = bytes[at];
      ++at;
    }
    file.chunks_.push_back(std::move(chunk));
  }
  file.trailer_ = std::string(bytes.substr(end));
  return file;
}

std::string WebpFile::serialize() const {
  std::string body("WEBP");
  for (const auto& c : chunks_) {
    body += c.fourcc;
    put_le32(body, static_cast<std::uint32_t>(c.data.size()));
    body += c.data;
    if (c.data.size() % 2) body.push_back(c.pad);
  }
  std::string out("RIFF");
  put_le32(out, static_cast<std::uint32_t>(body.size()));
  out += body;
  out += trailer_;
  return out;
}

const WebpChunk* WebpFile::find(std::string_view fourcc) const {
  for (const auto& c : chunks_)
    if (c.fourcc == fourcc) return &c;
  return nullptr;
}

std::optional<std::string_view> WebpFile::icc_profile() const {
  const WebpChunk* c = find("ICCP");
  if (!c) return std::nullopt;
  return std::string_view(c->data);
}

namespace {
// The canvas size from the image bitstream, for a new VP8X chunk.
bool bitstream_size(const WebpFile& file, std::uint32_t& width, std::uint32_t& height, bool& alpha) {
  alpha = false;
  if (const WebpChunk* c = file.find("VP8L"); c && c->data.size() >= 5 && byte_at(c->data, 0) == 0x2F) {
    const std::uint32_t bits = le32(c->data, 1);
    width = (bits & 0x3FFF) + 1;
    height = ((bits >> 14) & 0x3FFF) + 1;
    alpha = (bits >> 28) & 1;
    return true;
  }
  if (const WebpChunk* c = file.find("VP8 "); c && c->data.size() >= 10) {
    width = (byte_at(c->data, 6) | (byte_at(c->data, 7) << 8)) & 0x3FFF;
    height = (byte_at(c->data, 8) | (byte_at(c->data, 9) << 8)) & 0x3FFF;
    return width && height;
  }
  return false;
}
}  // namespace

Status WebpFile::set_icc_profile(std::string_view profile) {
  std::erase_if(chunks_, [](const WebpChunk& c) { return c.fourcc == "ICCP"; });
  auto vp8x = std::find_if(chunks_.begin(), chunks_.end(), [](const WebpChunk& c) { return c.fourcc == "VP8X"; });
  if (vp8x == chunks_.end()) {
    std::uint32_t width = 0, height = 0;
    bool alpha = false;
    if (!bitstream_size(*this, width, height, alpha)) return webp_error("no image bitstream");
    WebpChunk c;
    c.fourcc = "VP8X";
    c.data.assign(10, '\0');
    c.data[0] = static_cast<char>(alpha ? 0x10 : 0);
    for (int i = 0; i < 3; ++i) {
      c.data[4 + i] = static_cast<char>((width - 1) >> (8 * i));
      c.data[7 + i] = static_cast<char>((height - 1) >> (8 * i));
    }
    vp8x = chunks_.insert(chunks_.begin(), std::move(c));
  }
  if (vp8x->data.empty()) return webp_error("empty VP8X chunk");
  if (profile.empty()) {
    vp8x->data[0] = static_cast<char>(vp8x->data[0] & ~0x20);
    return {};
  }
  vp8x->data[0] = static_cast<char>(vp8x->data[0] | 0x20);
  WebpChunk icc;
  icc.fourcc = "ICCP";
  icc.data = std::string(profile);
  chunks_.insert(vp8x + 1, std::move(icc));
  return {};
}

std::optional<std::string_view> WebpFile::exif() const {
  const WebpChunk* c = find("EXIF");
  if (!c) return std::nullopt;
  std::string_view data = c->data;
  // Some writers keep the JPEG-style signature in front of the TIFF header.
  if (data.substr(0, 6) == kExifSignature) data.remove_prefix(6);
  return data;
}

// ------------------------------------------------------------ any container

std::optional<std::string> exif_from_container(std::string_view bytes) {
  auto format = guess_format(bytes);
  if (!format) return std::nullopt;
  switch (*format) {
    case ImageFormat::jpeg: {
      auto file = JpegFile::parse_headers(bytes);
      if (!file) return std::nullopt;
      auto exif = file->exif();
      return exif ? std::optional<std::string>(std::string(*exif)) : std::nullopt;
    }
    case ImageFormat::png: {
      auto file = PngFile::parse(bytes);
      if (!file) return std::nullopt;
      auto exif = file->exif();
      return exif ? std::optional<std::string>(std::string(*exif)) : std::nullopt;
    }
    case ImageFormat::webp: {
      auto file = WebpFile::parse(bytes);
      if (!file) return std::nullopt;
      auto exif = file->exif();
      return exif ? std::optional<std::string>(std::string(*exif)) : std::nullopt;
    }
    case ImageFormat::tiff: return std::string(bytes);
    case ImageFormat::avif:
    case ImageFormat::heif: return heif_exif(bytes);
  }
  return std::nullopt;
}

}  // namespace quorvel::pipeline
