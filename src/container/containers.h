#pragma once
// Editing image containers without touching their pixels: JPEG marker segments,
// PNG chunks and WebP (RIFF) chunks are parsed into lists, changed, and written
// back. A file parsed and serialised without a change comes back byte for byte.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace quorvel::pipeline {

// ---------------------------------------------------------------------------
// JPEG: the marker segments after SOI up to and including the first start of
// scan. Everything after that segment's header (entropy-coded data, further
// scans and tables, EOI and any trailer) stays one opaque block, because no
// edit ever reaches past the first scan. Under a rule that does not read the
// scan's header (the edit records') the block starts at its marker instead.

struct JpegWalkRule;

// The largest contents a segment with a length can carry.
inline constexpr std::size_t kMaxSegmentContents = 65533;

struct JpegSegment {
  std::uint8_t marker = 0;      // the byte after FF
  std::string contents;         // without the two length bytes
  std::size_t fill = 0;         // extra FF bytes before the marker
  bool has_length = true;       // false for standalone markers (TEM, RSTn)
};

// The XMP namespace URI; with one zero byte after it, the signature that opens
// every standard (not extended) XMP segment.
inline constexpr char kXmpNamespaceUri[] = "http://ns.adobe.com/xap/1.0/";
inline constexpr std::string_view kXmpNamespace(kXmpNamespaceUri, sizeof kXmpNamespaceUri - 1);
inline constexpr std::string_view kXmpSignature(kXmpNamespaceUri, sizeof kXmpNamespaceUri);

// APP1 "Exif\0\0", APP1 with the XMP signature, any APP13 (IPTC), and APP2
// whose contents start "ICC_PROFILE\0".
bool is_exif_segment(const JpegSegment& segment);
bool is_xmp_segment(const JpegSegment& segment);
bool is_iptc_segment(const JpegSegment& segment);
bool is_icc_segment(const JpegSegment& segment);

// What damaged ICC segments mean to a reader: no profile (what is shown
// carries none), or a failure with these texts (the export cannot tell the
// colours without it).
enum class DamagedProfile { none, fails };
inline constexpr const char* kIccHeaderDamaged = "JPEGのICC分割ヘッダーが不正です。";
inline constexpr const char* kIccChunksDamaged = "JPEGのICC分割データに欠落または重複があります。";

// A colour profile cut into APP2 "ICC_PROFILE" segments (the signature, the
// 1-based sequence number, the count, then at most 65,519 bytes each), the
// one way every writer embeds a profile in a JPEG.
Result<std::vector<JpegSegment>> icc_profile_segments(std::string_view profile);

class JpegFile {
 public:
  // By the segment editor's rule (kEditorWalk, jpeg_walk.h), or by the caller's.
  static Result<JpegFile> parse(std::string_view bytes);
  static Result<JpegFile> parse(std::string_view bytes, const JpegWalkRule& rule);
  // The segments only, without a copy of the (large) image data after them:
  // for reading the file's metadata. Such a file cannot be serialised.
  static Result<JpegFile> parse_headers(std::string_view bytes);
  Result<std::string> serialize() const;

  std::vector<JpegSegment>& segments() { return segments_; }
  const std::vector<JpegSegment>& segments() const { return segments_; }

  // Start-of-frame segments: C0 to C3, C5 to C7, C9 to CB, CD to CF.
  static bool is_frame_marker(std::uint8_t marker);
  const JpegSegment* frame() const;
  // Components declared by the frame, when its contents are long enough.
  std::optional<int> frame_components() const;

  // The ICC profile of the ICC segments, joined in their sequence order. A
  // segment too short for its sequence number and count, or sequence numbers
  // other than 1 to n each with the count n (n segments), are damage.
  Result<std::optional<std::string>> read_icc_profile(DamagedProfile rule) const;
  std::optional<std::string> icc_profile() const;  // none when damaged
  // Replaces every ICC segment; an empty profile only removes them.
  Status set_icc_profile(std::string_view profile);

  // The TIFF-structured EXIF data of the first APP1 segment starting "Exif\0\0".
  std::optional<std::string_view> exif() const;
  void remove_exif();
  static JpegSegment exif_segment(std::string_view tiff);

 private:
  static Result<JpegFile> parse(std::string_view bytes, const JpegWalkRule& rule, bool keep_tail);

  std::vector<JpegSegment> segments_;
  std::string tail_;  // everything after the first scan's header (or from its marker on)
  bool has_tail_ = true;
};

// ---------------------------------------------------------------------------
// PNG: the chunks after the signature; bytes after IEND are kept.

struct PngChunk {
  std::string type;  // four letters
  std::string data;
  std::uint32_t crc = 0;
};

// The profile of an iCCP chunk's zlib data (after its name and method),
// refused when damaged, cut short or larger than 64 MiB once inflated.
Result<std::string> inflate_icc_profile(std::string_view compressed);

class PngFile {
 public:
  static Result<PngFile> parse(std::string_view bytes);
  std::string serialize() const;

  std::vector<PngChunk>& chunks() { return chunks_; }
  const std::vector<PngChunk>& chunks() const { return chunks_; }
  const PngChunk* find(std::string_view type) const;
  void remove(std::string_view type);
  // Directly after IHDR.
  void insert_after_header(PngChunk chunk);
  static PngChunk make_chunk(std::string_view type, std::string data);
  // Whether the chunk arrived as written: its CRC matches its type and data.
  static bool crc_matches(const PngChunk& chunk);

  // The decompressed profile of iCCP.
  std::optional<std::string> icc_profile() const;
  // Replaces iCCP (inserted directly after IHDR); an empty profile removes it.
  Status set_icc_profile(std::string_view profile);
  // The data of eXIf.
  std::optional<std::string_view> exif() const;

 private:
  std::vector<PngChunk> chunks_;
  std::string trailer_;
};

// ---------------------------------------------------------------------------
// WebP: the chunks inside the RIFF container; bytes beyond it are kept.

struct WebpChunk {
  std::string fourcc;
  std::string data;
  char pad = 0;  // the padding byte after odd-sized data, as found
};

class WebpFile {
 public:
  static Result<WebpFile> parse(std::string_view bytes);
  std::string serialize() const;

  std::vector<WebpChunk>& chunks() { return chunks_; }
  const std::vector<WebpChunk>& chunks() const { return chunks_; }
  const WebpChunk* find(std::string_view fourcc) const;

  std::optional<std::string_view> icc_profile() const;
  // Needs the extended format: adds a VP8X chunk when there is none.
  Status set_icc_profile(std::string_view profile);
  std::optional<std::string_view> exif() const;

 private:
  std::vector<WebpChunk> chunks_;
  std::string trailer_;
};

// The TIFF-structured EXIF data of a JPEG, PNG, WebP, HEIF or TIFF file (for
// TIFF the file itself); none when the container carries none or is not one
// of these.
std::optional<std::string> exif_from_container(std::string_view bytes);

}  // namespace quorvel::pipeline
