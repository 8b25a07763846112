/*
 * Finds when a photo was taken and gives it as seconds since 1970-01-01, with no time zone
 * applied. `read_capture_time` looks at the first eight bytes: a TIFF header leads to a walk of
 * the file's own directories, anything else to the Exif block of a known container. Both paths
 * prefer DateTimeOriginal, then DateTimeDigitized, then DateTime, and both end in
 * `parse_exif_date_time`. An unreadable file or a missing date gives none, not an error.
 */
#include "browser/capture_time.h"

#include <array>
#include <cstring>
#include <vector>

#include "browser/exif_container.h"
#include "core/file_ops.h"
#include "core/json.h"
#include "container/exif_tags.h"
#include "container/file_window.h"
#include "container/tiff_walk.h"

namespace quorvel::browser {

namespace {

using pipeline::exif_tag::kDateTime;
using pipeline::exif_tag::kDateTimeDigitized;
using pipeline::exif_tag::kDateTimeOriginal;

// The date texts the TIFF walk reads: longer than a date, at most one value buffer.
constexpr std::uint32_t kShortestDate = 19, kLongestDate = 64;
// Entries go through a buffer this size; each date value read discards it.
constexpr std::size_t kWalkWindow = 8192;

// The date slots in priority order: DateTimeOriginal, DateTimeDigitized, DateTime.
struct DateSlots {
  // Filled in whatever order the tags turn up; the index alone decides which date wins in `best`.
  std::array<std::optional<std::int64_t>, 3> slot;
  static int index_of(std::uint16_t tag) {
    switch (tag) {
      case kDateTimeOriginal: return 0;
      case kDateTimeDigitized: return 1;
      case kDateTime: return 2;
      default: return -1;
    }
  }
  std::optional<std::int64_t> best() const {
    for (const auto& s : slot)
      if (s) return s;
    return std::nullopt;
  }
};

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes one code point of valid UTF-8 at `i`, advancing `i`.
char32_t decode_at(std::string_view s, std::size_t& i) {
  // The lead byte gives the length and no bounds are checked, so callers must validate the text
  // first. Bytes E3 80 80 have length 3 and give 3, then 0xC0, then 0x3000, the ideographic space.
  unsigned char c = static_cast<unsigned char>(s[i]);
  std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : 4;
  char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t j = 1; j < len; ++j) cp = (cp << 6) | (static_cast<unsigned char>(s[i + j]) & 0x3F);
  i += len;
  return cp;
}

// Trims Unicode white space at both ends of valid UTF-8 text.
std::string_view trim_unicode_space(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t next = start;
    if (!is_unicode_space(decode_at(s, next))) break;
    start = next;
  }
  // UTF-8 is decoded forwards only, so `end` moves past each code point that is not a space and
  // stops after the last one. Text of spaces alone gives an empty view.
  std::size_t end = start;
  std::size_t i = start;
  while (i < s.size()) {
    char32_t cp = decode_at(s, i);
    if (!is_unicode_space(cp)) end = i;
  }
  return s.substr(start, end - start);
}

// The text of an ASCII date value: bytes up to the first NUL, UTF-8, trimmed.
std::optional<std::int64_t> date_from_ascii(std::string_view bytes) {
  // Cutting at the NUL comes before the UTF-8 check, so stray bytes after the terminator do not
  // spoil a good date.
  auto nul = bytes.find('\0');
  if (nul != std::string_view::npos) bytes = bytes.substr(0, nul);
  if (!is_valid_utf8(bytes)) return std::nullopt;
  return parse_exif_date_time(trim_unicode_space(bytes));
}

// Walks one IFD; the date tags count wherever they stand. False means the
// whole result is none.
bool walk_ifd(const pipeline::TiffWalk& walk, std::uint64_t offset, DateSlots& slots,
              std::optional<std::uint32_t>* exif_offset) {
  const auto count = walk.entry_count(offset);
  if (!count) return false;
  for (std::uint32_t i = 0; i < *count; ++i) {
    const auto entry = walk.entry(offset, i);
    if (!entry) return false;
    // Only IFD0's walk passes `exif_offset`; in the Exif IFD a further pointer is ignored, so the
    // walk cannot go round in a loop.
    if (entry->tag == pipeline::exif_tag::kExifIfdPointer && entry->type == pipeline::kLong && entry->count == 1) {
      if (exif_offset) *exif_offset = walk.value_field(*entry);
      continue;
    }
    const int slot = DateSlots::index_of(entry->tag);
    if (slot < 0 || entry->type != pipeline::kAscii || entry->count < kShortestDate || entry->count > kLongestDate)
      continue;
    // A later entry with the same tag, also one from the Exif IFD, replaces the slot, even with
    // none when its text is no date. An entry without a span leaves the slot as it was.
    if (const auto span = walk.value_span(*entry))
      slots.slot[slot] = date_from_ascii(walk.bytes(span->at, static_cast<std::size_t>(span->size)));
  }
  return true;
}

// IFD0 and the Exif IFD it points at, nothing else.
std::optional<std::int64_t> walk_tiff(pipeline::FileWindow& file) {
  const auto walk = pipeline::TiffWalk::from_header(file, true);
  if (!walk) return std::nullopt;
  const std::uint32_t ifd0 = walk->u32(4);
  if (ifd0 == 0) return std::nullopt;
  DateSlots slots;
  std::optional<std::uint32_t> exif_offset;
  if (!walk_ifd(*walk, ifd0, slots, &exif_offset)) return std::nullopt;
  // A pointer back to IFD0 is skipped, as that directory has been read already.
  if (exif_offset && *exif_offset != ifd0 && !walk_ifd(*walk, *exif_offset, slots, nullptr)) return std::nullopt;
  // A read that failed (the file shrank, an I/O error) leaves nothing to trust.
  if (file.failed()) return std::nullopt;
  return slots.best();
}

// Civil date to days since 1970-01-01 (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the very end.
  y -= m <= 2;
  // Division rounds towards zero, so negative years are shifted by 399 first: year -1 gives -400 /
  // 400, era -1.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // March becomes month 0, and the formula gives the days before each month: for May, month 2,
  // (306 + 2) / 5 = 61, which is March's 31 plus April's 30.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // A 400-year era has 146097 days, and 719468 moves day 0 to 1970-01-01. That date has era 4 and
  // day 135080 within it: 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // `m` must be 1 to 12, since it indexes the table.
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

class DateScanner {
 public:
  explicit DateScanner(std::string_view text) : s_(text) {}

  void skip_space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || (s_[i_] >= '\t' && s_[i_] <= '\r'))) ++i_;
  }
  // One to `width` digits after optional white space.
  std::optional<std::int64_t> number(std::size_t width) {
    skip_space();
    std::size_t start = i_;
    // Callers ask for at most nine digits, so the value cannot overflow.
    std::int64_t v = 0;
    while (i_ < s_.size() && i_ - start < width && s_[i_] >= '0' && s_[i_] <= '9') v = v * 10 + (s_[i_++] - '0');
    if (i_ == start) return std::nullopt;
    return v;
  }
  std::optional<std::int64_t> year() {
    skip_space();
    // A signed year may have up to nine digits, an unsigned one four. "12024:" therefore fails:
    // 1202 is read and the next character is not a colon.
    if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) {
      bool negative = s_[i_++] == '-';
      auto v = number(9);
      if (!v) return std::nullopt;
      return negative ? -*v : *v;
    }
    return number(4);
  }
  bool literal(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool at_end() const { return i_ == s_.size(); }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

// A container value's first component (up to its first NUL), UTF-8, trimmed.
std::optional<std::int64_t> date_from_container_value(std::string_view bytes) {
  auto nul = bytes.find('\0');
  if (nul != std::string_view::npos) bytes = bytes.substr(0, nul);
  if (!is_valid_utf8(bytes)) return std::nullopt;
  auto text = trim_unicode_space(bytes);
  if (text.empty()) return std::nullopt;
  return parse_exif_date_time(text);
}

}  // namespace

// "2024:05:01 12:34:56" is day 19844, so 19844 * 86400 + 45296 = 1714566896. Fields may be shorter
// than their width, but text left after the seconds, such as a fraction or a zone, gives none.
std::optional<std::int64_t> parse_exif_date_time(std::string_view text) {
  DateScanner scan(text);
  auto year = scan.year();
  if (!year || !scan.literal(':')) return std::nullopt;
  auto month = scan.number(2);
  if (!month || !scan.literal(':')) return std::nullopt;
  auto day = scan.number(2);
  if (!day) return std::nullopt;
  scan.skip_space();
  // The space before the hour is optional: the day stops after two digits, so "0112" reads as day
  // 1, hour 12.
  auto hour = scan.number(2);
  if (!hour || !scan.literal(':')) return std::nullopt;
  auto minute = scan.number(2);
  if (!minute || !scan.literal(':')) return std::nullopt;
  auto second = scan.number(2);
  if (!second || !scan.at_end()) return std::nullopt;
  // The month is checked before `days_in_month` uses it as an index. An unset date such as
  // "0000:00:00 00:00:00" scans well but is refused here for its month 0.
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, static_cast<unsigned>(*month)))
    return std::nullopt;
  if (*hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  // A leap second counts as the second before it.
  const std::int64_t s = std::min<std::int64_t>(*second, 59);
  return days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)) * 86400 +
         *hour * 3600 + *minute * 60 + s;
}

std::optional<std::int64_t> read_capture_time(const std::string& path) {
  auto file = fs::ReadableFile::open(path);
  if (!file) return std::nullopt;
  char header[8];
  const auto got = pipeline::read_at(file->fd(), 0, header, sizeof header);
  if (!got || *got < sizeof header) return std::nullopt;
  if (pipeline::is_tiff_header(std::string_view(header, sizeof header))) {
    // The window takes the open file over, so `file` must not be used after this on the TIFF path.
    pipeline::FileWindow window = pipeline::FileWindow::adopt(std::move(*file), path, kWalkWindow);
    return walk_tiff(window);
  }

  auto family = container_family(file->fd());
  if (!family) return std::nullopt;
  auto fields = read_exif_block(*file, *family, path);
  if (!fields) return std::nullopt;
  static constexpr std::pair<std::uint16_t, ExifDirectory> kDates[] = {
      {kDateTimeOriginal, ExifDirectory::exif},
      {kDateTimeDigitized, ExifDirectory::exif},
      {kDateTime, ExifDirectory::ifd0},
  };
  // Unlike the TIFF walk, a tag counts only in its own directory here. A value of another type, an
  // empty one or one that does not parse lets the next tag have its turn.
  for (const auto& [tag, directory] : kDates) {
    const ExifValue* value = fields->find(tag, directory);
    if (!value || value->type != pipeline::kAscii || value->count == 0) continue;
    if (auto seconds = date_from_container_value(value->bytes)) return seconds;
  }
  return std::nullopt;
}

}  // namespace quorvel::browser
