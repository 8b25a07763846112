/*
 * Exports marks and develop values as XMP in two passes. The first pass of export_xmp_files finds
 * a target for each item, refuses missing images, taken names and two items with one target, and
 * builds the packet. The second pass writes, so a failure while planning leaves the disk
 * untouched. A JPEG's packet is merged into the photo itself, while another image gets a new file
 * in the output folder. A failure in the second pass ends the batch, keeps the files already
 * written and puts their number in the message.
 */
#include "records/xmp_export.h"

#include <locale.h>
#include <wctype.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <cwchar>
#include <set>

#include "core/file_kinds.h"
#include "core/file_ops.h"
#include "core/paths.h"
#include "records/rating_packet.h"
#include "records/sidecar_store.h"
#include "records/xmp_merge.h"

namespace quorvel::records {

namespace {

// One item that has passed the checks of the first pass. For a JPEG, target and image_path are the
// same path; image_path is kept because the writing pass picks the writer by it.
struct PlannedOutput {
  std::string target;
  std::string image_path;
  std::string packet;
};

// Shortest text that reads back as the same 32-bit float, never with an
// exponent; a negative zero keeps its sign.
std::string float_text(float value) {
  // Fixed notation needs 39 digits for the largest 32-bit float and fewer than 60 characters for
  // the smallest, so 128 leave room.
  char buffer[128];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (error != std::errc()) return "0";
  return std::string(buffer, end);
}

// Halves round away from zero: 12.5 gives "13" and -12.5 gives "-13", since a whole value prints
// without a decimal point.
std::string rounded_text(float value) { return float_text(std::round(value)); }

std::string xml_escaped(std::string text) {
  // The ampersand must come first: "<" becomes "&lt;" in a later pass, and replacing ampersands
  // after that would turn it into "&amp;lt;".
  static const std::pair<std::string_view, std::string_view> kReplacements[] = {
      {"&", "&amp;"}, {"<", "&lt;"}, {">", "&gt;"}, {"\"", "&quot;"}, {"'", "&apos;"}};
  for (auto [from, to] : kReplacements) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0;;) {
      std::size_t next = text.find(from, at);
      if (next == std::string::npos) {
        out.append(text, at);
        break;
      }
      out.append(text, at, next - at).append(to);
      at = next + from.size();
    }
    text = std::move(out);
  }
  return text;
}

bool is_jpeg(const std::string& path) { return paths::is_jpeg_path(path); }

// Lower-cased text of a target, so that two items writing the same file under
// differently cased names are caught.
std::string target_key(const std::string& target) {
  // Made once and kept for the life of the process. Without this locale the JSON text itself is
  // the key, and names then differ by case.
  static locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  Json as_text = target;  // invalid bytes become U+FFFD
  const std::string text = to_json_text(as_text);
  std::string out;
  if (!utf8) return text;
  // The switch holds for the calling thread only and has to be undone before returning, or later
  // character calls on this thread would go on using this locale.
  const locale_t previous = ::uselocale(utf8);
  std::mbstate_t state{};
  // The JSON text stands in double quotes; starting one byte in and ending one byte early leaves
  // them out of the key.
  const char* p = text.data() + 1;
  const char* end = text.data() + text.size() - 1;
  // The JSON text escapes only quotes, backslashes and control characters,
  // which lower-casing leaves as they are.
  while (p < end) {
    wchar_t wc;
    std::size_t n = ::mbrtowc(&wc, p, static_cast<std::size_t>(end - p), &state);
    // A byte that does not decode is copied as it is and the state starts afresh, so each turn
    // moves at least one byte ahead and the loop ends.
    if (n == 0 || n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) {
      out.push_back(*p++);
      state = {};
      continue;
    }
    // The lower-case form may take a different number of bytes, so it is encoded anew: m bytes go
    // out while p moves on by the n bytes read.
    const auto lower = static_cast<wchar_t>(::towlower(static_cast<wint_t>(wc)));
    char encoded[MB_LEN_MAX];
    std::mbstate_t out_state{};
    std::size_t m = ::wcrtomb(encoded, lower, &out_state);
    if (m == static_cast<std::size_t>(-1)) out.append(p, n);
    else out.append(encoded, m);
    p += n;
  }
  ::uselocale(previous);
  return out;
}

Result<std::string> target_for(const XmpExportItem& item, const std::string& output_dir) {
  // Decided before the folder is looked at, so a batch of JPEGs alone works with any output_dir,
  // even an empty one.
  if (is_jpeg(item.image_path)) return item.image_path;
  switch (fs::output_folder_fault(output_dir)) {
    case fs::OutputFolderFault::none: break;
    case fs::OutputFolderFault::relative: return fail(kXmpOutputFolderRelative);
    case fs::OutputFolderFault::unnamed:
    case fs::OutputFolderFault::missing: return fail(kXmpOutputFolderMissing);
  }
  std::string name;
  // A RAW file "a.nef" gives "a.xmp", while "a.png" gives "a.png.xmp", so the two can share a
  // folder. Two RAW files with the same stem get the same target, which export_xmp_files refuses.
  if (paths::is_raw_path(item.image_path)) {
    auto stem = paths::file_stem(item.image_path);
    if (!stem) return fail(kXmpImageNameMissing);
    name = std::string(*stem) + ".xmp";
  } else {
    auto file_name = paths::file_name(item.image_path);
    if (!file_name) return fail(kXmpImageNameMissing);
    name = std::string(*file_name) + ".xmp";
  }
  return paths::join(output_dir, name);
}

// A new .xmp file, never replacing one: written under a temporary name and
// moved to the target only if nothing is there, so that an export cut short
// leaves no partly written .xmp behind (which would also block the next
// export with "the target exists").
Status write_new_file(const std::string& target, std::string_view bytes) {
  fs::AtomicWriteOptions creating;
  creating.never_replace = true;
  return fs::atomic_write(target, bytes, creating);
}

// The new file is built whole in memory before the photo is written to, so a JPEG or XMP that
// cannot be parsed, or a packet that is too large, fails with the photo unchanged.
Status embed_in_jpeg(const std::string& image_path, const std::string& packet) {
  const std::string bytes = QV_TRY(fs::read_file(image_path));
  // Other programs' properties stay; ours take the record's values.
  const std::string rewritten = QV_TRY(jpeg_with_xmp(
      bytes, packet, XmpPlace::first, {{kXmpJpegXmpUnreadable, kXmpJpegXmpUnwritable}, kXmpSegmentTooLarge}));
  // A link stays a link: the file it leads to gets the packet, with its own
  // permission bits and owner.
  fs::AtomicWriteOptions replacing;
  replacing.mode = 0600;  // private until it takes the photo's own bits
  replacing.keep_attributes = true;
  replacing.follow_links = true;
  return fs::atomic_write(image_path, rewritten, replacing);
}

}  // namespace

// path and data point into `value` and are copied only when the item is built. An object may leave
// out `data`, but an array needs both elements; a missing or null `data` leaves the item without a
// record, and the export then loads the stored one.
Result<XmpExportItem> xmp_export_item_from_value(const Json& value) {
  const Json* path = nullptr;
  const Json* data = nullptr;
  if (value.is_object()) {
    auto found = value.find("imagePath");
    if (found == value.end()) return fail("missing field `imagePath`");
    path = &*found;
    if (auto d = value.find("data"); d != value.end()) data = &*d;
  } else if (value.is_array()) {
    if (value.size() != 2) return fail("expected an array of 2 elements, found " + std::to_string(value.size()));
    path = &value[0];
    data = &value[1];
  } else {
    return fail("expected an object with `imagePath` and `data`");
  }
  if (!path->is_string()) return fail("`imagePath`: expected a string");
  if (paths::has_nul(path->get_ref<const std::string&>())) return fail(std::string("`imagePath`: ") + paths::kNulInPath);
  XmpExportItem item{path->get<std::string>(), std::nullopt};
  if (data && !data->is_null()) item.data = QV_TRY(sidecar_from_value(*data));
  return item;
}

std::string xmp_export_packet(const Sidecar& r) {
  const Develop& d = r.develop;
  // A rejected image is exported with rating -1 whatever its stars are; the record in qv:Edits
  // still holds both the stars and the status.
  const int rating = r.selection_status == "rejected" ? -1 : static_cast<int>(r.rating);
  std::string p;
  p += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  p += "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n";
  p += " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n";
  p += "  <rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
       "xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\" xmlns:qv=\"";
  p += kQuorvelXmpNamespace;
  p += "\">\n";
  p += "   <xmp:CreatorTool>Quorvel</xmp:CreatorTool><xmp:Rating>" + std::to_string(rating) +
       "</xmp:Rating><xmp:Label>" + xmp_label_name(r.label) + "</xmp:Label>\n";
  p += "   <crs:ProcessVersion>11.0</crs:ProcessVersion><crs:HasSettings>True</crs:HasSettings>\n";
  // Exposure keeps its fraction and the other values become whole numbers: 0.35 stays "0.35", a
  // contrast of 12.4 becomes "12".
  p += "   <crs:Exposure2012>" + float_text(d.exposure) + "</crs:Exposure2012><crs:Contrast2012>" +
       rounded_text(d.contrast) + "</crs:Contrast2012>\n";
  p += "   <crs:Highlights2012>" + rounded_text(d.highlights) + "</crs:Highlights2012><crs:Shadows2012>" +
       rounded_text(d.shadows) + "</crs:Shadows2012><crs:Saturation>" + rounded_text(d.saturation) +
       "</crs:Saturation>\n";
  // The complete record as JSON, escaped because its quotes and any markup characters in its texts
  // would otherwise be read as XML.
  p += "   <qv:Edits>" + xml_escaped(write_sidecar_json(r)) + "</qv:Edits>\n";
  p += "  </rdf:Description>\n";
  p += " </rdf:RDF>\n";
  p += "</x:xmpmeta>\n";
  return p;
}

Result<std::uint64_t> export_xmp_files(const std::vector<XmpExportItem>& items, const std::string& output_dir) {
  std::vector<PlannedOutput> planned;
  std::set<std::string> keys;
  for (const auto& item : items) {
    if (!fs::is_regular_file(item.image_path)) return fail(kXmpImageMissing + item.image_path);
    const std::string target = QV_TRY(target_for(item, output_dir));
    // A JPEG is its own target and so has to exist. For the others this check reports a taken name
    // before anything is written; write_new_file still refuses a file that appears in between.
    if (!is_jpeg(item.image_path) && fs::exists(target)) return fail(kXmpTargetExists + target);
    // Catches what the disk cannot show yet: two items of this batch with one target, including a
    // JPEG listed twice.
    if (!keys.insert(target_key(target)).second) return fail(kXmpTargetExists + target);
    // Data given with the item wins over the stored record; with neither, the default record is
    // normalised and exported.
    Sidecar record;
    if (item.data) {
      record = *item.data;
    } else if (auto stored = QV_TRY(load_sidecar_file(item.image_path))) {
      record = *stored;
    }
    planned.push_back({target, item.image_path, xmp_export_packet(normalize_sidecar(std::move(record)))});
  }

  std::uint64_t written = 0;
  for (const auto& output : planned) {
    Status status = is_jpeg(output.image_path) ? embed_in_jpeg(output.target, output.packet)
                                               : write_new_file(output.target, output.packet);
    if (!status)
      return fail(std::to_string(written) + kXmpWrittenSoFar + output.target + ": " + status.error());
    ++written;
  }
  return written;
}

}  // namespace quorvel::records
