#include "browser/exif_details.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>

#include "core/file_ops.h"
#include "container/exif_tags.h"

namespace quorvel::browser {

namespace {

using pipeline::exif_type_size;
using pipeline::kAscii, pipeline::kByte, pipeline::kIfdType, pipeline::kLong, pipeline::kRational;
using pipeline::kDouble, pipeline::kFloat, pipeline::kSByte, pipeline::kShort, pipeline::kSLong, pipeline::kSRational;
using pipeline::kSShort, pipeline::kUndefined;

// ---- numbers ----

template <class T>
T element(const ExifValue& v, std::size_t index) {
  T out{};
  std::memcpy(&out, v.bytes.data() + index * sizeof(T), sizeof(T));
  return out;
}

// Elements actually held, whatever the count claims.
std::size_t element_count(const ExifValue& v) {
  const std::size_t size = exif_type_size(v.type);
  return size == 0 ? 0 : v.bytes.size() / size;
}

bool is_unsigned_integer(const ExifValue& v) { return v.type == kByte || v.type == kShort || v.type == kLong; }

std::optional<std::uint32_t> first_unsigned(const ExifValue& v) {
  if (!is_unsigned_integer(v) || element_count(v) == 0) return std::nullopt;
  switch (v.type) {
    case kByte: return element<std::uint8_t>(v, 0);
    case kShort: return element<std::uint16_t>(v, 0);
    default: return element<std::uint32_t>(v, 0);
  }
}

// Shortest decimal text that reads back as the same double, never with an exponent.
std::string decimal(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) return "NaN";
  return std::string(buffer, end);
}

std::string decimal(float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[80];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) return "NaN";
  return std::string(buffer, end);
}

double rational_value(const ExifValue& v, std::size_t index) {
  if (v.type == kSRational)
    return double(element<std::int32_t>(v, index * 2)) / double(element<std::int32_t>(v, index * 2 + 1));
  return double(element<std::uint32_t>(v, index * 2)) / double(element<std::uint32_t>(v, index * 2 + 1));
}

bool is_rational(const ExifValue& v) { return v.type == kRational || v.type == kSRational; }

// ---- texts ----

std::string quote_ascii(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(ch);
    } else if (c < 0x20 || c > 0x7E) {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(ch);
    }
  }
  out.push_back('"');
  return out;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += ", ";
    out += parts[i];
  }
  return out;
}

std::string plain_text(const ExifValue& v) {
  if (v.type == kAscii) return ascii_elements_text(ascii_elements(v.bytes));
  const std::size_t n = element_count(v);
  if (v.type == kUndefined) {
    if (n == 0) return "";
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "0x";
    for (char ch : v.bytes) {
      auto c = static_cast<unsigned char>(ch);
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
    return out;
  }
  std::vector<std::string> parts;
  parts.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    switch (v.type) {
      case kByte: parts.push_back(std::to_string(element<std::uint8_t>(v, i))); break;
      case kSByte: parts.push_back(std::to_string(element<std::int8_t>(v, i))); break;
      case kShort: parts.push_back(std::to_string(element<std::uint16_t>(v, i))); break;
      case kSShort: parts.push_back(std::to_string(element<std::int16_t>(v, i))); break;
      case kLong: case kIfdType: parts.push_back(std::to_string(element<std::uint32_t>(v, i))); break;
      case kSLong: parts.push_back(std::to_string(element<std::int32_t>(v, i))); break;
      case kRational:
        parts.push_back(std::to_string(element<std::uint32_t>(v, 2 * i)) + "/" +
                        std::to_string(element<std::uint32_t>(v, 2 * i + 1)));
        break;
      case kSRational:
        parts.push_back(std::to_string(element<std::int32_t>(v, 2 * i)) + "/" +
                        std::to_string(element<std::int32_t>(v, 2 * i + 1)));
        break;
      case kFloat: parts.push_back(decimal(element<float>(v, i))); break;
      case kDouble: parts.push_back(decimal(element<double>(v, i))); break;
    }
  }
  return joined(parts);
}

std::string decimal_text(const ExifValue& v) {
  if (!is_rational(v)) return plain_text(v);
  std::vector<std::string> parts;
  for (std::size_t i = 0; i < element_count(v); ++i) parts.push_back(decimal(rational_value(v, i)));
  return joined(parts);
}

std::string exposure_time_text(const ExifValue& v) {
  if (v.type != kRational || element_count(v) == 0) return plain_text(v);
  const std::uint32_t n = element<std::uint32_t>(v, 0);
  const std::uint32_t d = element<std::uint32_t>(v, 1);
  if (n < d && n > 0) return "1/" + decimal(double(d) / double(n));
  if (n >= d) return decimal(double(n) / double(d));
  return plain_text(v);
}

bool digits_at(std::string_view s, std::size_t from, std::size_t count) {
  for (std::size_t i = from; i < from + count; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

std::string date_time_text(const ExifValue& v) {
  if (v.type != kAscii) return plain_text(v);
  auto elements = ascii_elements(v.bytes);
  if (elements.empty()) return plain_text(v);
  std::string_view s = elements.front();
  if (s == "    :  :     :  :  " || s == std::string(19, ' ')) return "unknown";
  if (s.size() >= 19 && digits_at(s, 0, 4) && digits_at(s, 5, 2) && digits_at(s, 8, 2) && digits_at(s, 11, 2) &&
      digits_at(s, 14, 2) && digits_at(s, 17, 2) && s[4] == ':' && s[7] == ':' && s[13] == ':' && s[16] == ':' &&
      s[10] == ' ') {
    std::string out(s.substr(0, 19));
    out[4] = '-';
    out[7] = '-';
    return out;
  }
  return plain_text(v);
}

std::string enumeration_text(const ExifValue& v, const char* field, std::initializer_list<std::pair<std::uint32_t, const char*>> names) {
  if (auto first = first_unsigned(v)) {
    for (const auto& [number, name] : names)
      if (number == *first) return name;
  }
  return std::string("[reserved ") + field + " " + plain_text(v) + "]";
}

std::string flash_text(const ExifValue& v) {
  auto first = first_unsigned(v);
  if (!first) return plain_text(v);
  const std::uint32_t f = *first;
  static constexpr const char* kReturn[] = {", no return light detection function", ", return light status 1 (reserved)",
                                            ", return light not detected", ", return light detected"};
  static constexpr const char* kMode[] = {", auto mode 0 (unknown)", ", forced", ", suppressed", ", auto"};
  std::string out = (f & 1) ? "fired" : "not fired";
  out += kReturn[(f >> 1) & 3];
  out += kMode[(f >> 3) & 3];
  if (f & 0x20) out += ", no function present";
  if (f & 0x40) out += ", red-eye reduction";
  if (f >= 0x80) out += ", unknown MSB bits";
  return out;
}

std::string lens_specification_text(const ExifValue& v) {
  if (v.type != kRational || element_count(v) < 4) return plain_text(v);
  return decimal(rational_value(v, 0)) + "-" + decimal(rational_value(v, 1)) + " mm, f/" +
         decimal(rational_value(v, 2)) + "-" + decimal(rational_value(v, 3));
}

}  // namespace

Result<ExifFields> read_exif_fields(const std::string& path) {
  const fs::ReadableFile file = QV_TRY(fs::ReadableFile::open(path));
  auto container = container_family(file.fd());
  if (!container) return fail("unknown image format");
  return read_exif_block(file, *container, path);
}

std::vector<std::string> ascii_elements(std::string_view bytes) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    auto nul = bytes.find('\0', start);
    if (nul == std::string_view::npos) {
      out.emplace_back(bytes.substr(start));
      break;
    }
    out.emplace_back(bytes.substr(start, nul - start));
    start = nul + 1;
  }
  if (out.back().empty()) out.pop_back();
  return out;
}

std::string ascii_elements_text(const std::vector<std::string>& elements) {
  std::vector<std::string> parts;
  parts.reserve(elements.size());
  for (const auto& e : elements) parts.push_back(quote_ascii(e));
  return joined(parts);
}

std::string value_text(const ExifValue& v, ValueRule rule) {
  switch (rule) {
    case ValueRule::plain: return plain_text(v);
    case ValueRule::decimal: return decimal_text(v);
    case ValueRule::exposure_time: return exposure_time_text(v);
    case ValueRule::date_time: return date_time_text(v);
    case ValueRule::focal_35mm: {
      auto first = first_unsigned(v);
      return first && *first == 0 ? "unknown" : plain_text(v);
    }
    case ValueRule::metering_mode:
      return enumeration_text(v, "metering mode",
                              {{0, "unknown"}, {1, "average"}, {2, "center-weighted average"}, {3, "spot"},
                               {4, "multi-spot"}, {5, "pattern"}, {6, "partial"}, {255, "other"}});
    case ValueRule::exposure_program:
      return enumeration_text(v, "exposure program",
                              {{0, "not defined"}, {1, "manual"}, {2, "normal program"}, {3, "aperture priority"},
                               {4, "shutter priority"}, {5, "creative program"}, {6, "action program"},
                               {7, "portrait mode"}, {8, "landscape mode"}});
    case ValueRule::white_balance:
      return enumeration_text(v, "white balance mode", {{0, "auto white balance"}, {1, "manual white balance"}});
    case ValueRule::flash: return flash_text(v);
    case ValueRule::lens_specification: return lens_specification_text(v);
  }
  return plain_text(v);
}

const std::vector<ExifDetail>& exif_details() {
  using D = ExifDirectory;
  using R = ValueRule;
  using namespace pipeline::exif_tag;
  static const std::vector<ExifDetail> kDetails = {
      {kMake, D::ifd0, "メーカー", R::plain, "", ""},
      {kModel, D::ifd0, "モデル", R::plain, "", ""},
      {kDateTimeOriginal, D::exif, "撮影日時", R::date_time, "", ""},
      {kExposureTime, D::exif, "シャッター速度", R::exposure_time, "", " s"},
      {kFNumber, D::exif, "絞り値", R::decimal, "f/", ""},
      {kIso, D::exif, "ISO", R::plain, "", ""},
      {kFocalLength, D::exif, "焦点距離", R::decimal, "", " mm"},
      {kFocalLength35mm, D::exif, "35mm換算", R::focal_35mm, "", " mm"},
      {kExposureBias, D::exif, "露出補正", R::decimal, "", " EV"},
      {kMeteringMode, D::exif, "測光モード", R::metering_mode, "", ""},
      {kExposureProgram, D::exif, "露出プログラム", R::exposure_program, "", ""},
      {kWhiteBalance, D::exif, "ホワイトバランス", R::white_balance, "", ""},
      {kFlash, D::exif, "フラッシュ", R::flash, "", ""},
      {kLensModel, D::exif, "レンズ", R::plain, "", ""},
      {kPixelXDimension, D::exif, "幅 (px)", R::plain, "", " pixels"},
      {kPixelYDimension, D::exif, "高さ (px)", R::plain, "", " pixels"},
      {kSoftware, D::ifd0, "ソフトウェア", R::plain, "", ""},
      {kCopyright, D::ifd0, "著作権", R::plain, "", ""},
  };
  return kDetails;
}

const ExifDetail* find_detail(std::uint16_t tag, ExifDirectory directory) {
  for (const auto& detail : exif_details())
    if (detail.tag == tag && detail.directory == directory) return &detail;
  return nullptr;
}

std::string detail_text(const ExifValue& value, const ExifDetail& detail) {
  return detail.prefix + value_text(value, detail.rule) + detail.suffix;
}

Result<std::vector<ExifRow>> read_exif_rows(const std::string& path) {
  auto fields = QV_TRY(read_exif_fields(path));
  std::vector<ExifRow> rows;
  for (const auto& detail : exif_details()) {
    const ExifValue* value = fields.find(detail.tag, detail.directory);
    if (!value) continue;
    std::string text = detail_text(*value, detail);
    if (!text.empty()) rows.push_back({detail.label, std::move(text)});
  }
  return rows;
}

Json exif_rows_json(const std::vector<ExifRow>& rows) {
  Json out = Json::array();
  for (const auto& row : rows) out.push_back(Json{{"label", row.label}, {"value", row.value}});
  return out;
}

}  // namespace quorvel::browser
