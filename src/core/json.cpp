/*
 * Turns JSON text into an ordered document and writes documents back as text. Reading feeds the
 * parser's events to a builder that fills the tree in place; on a repeated key or a syntax error
 * the builder records the reason and stops the parser, and that record becomes the failure.
 * Writing walks the tree recursively and appends to one string, laying floats out from their
 * shortest digits and replacing malformed bytes in strings. The depth check keeps its own stack
 * instead, so it can run ahead of the recursive work.
 */
#include "core/json.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>
#include <unordered_set>
#include <vector>

namespace quorvel {

namespace {

std::string strip_library_prefix(std::string message) {
  // "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
  if (!message.empty() && message[0] == '[') {
    auto close = message.find("] ");
    if (close != std::string::npos) message.erase(0, close + 2);
  }
  return message;
}

// Builds the document from the parser's events. The library's own builder
// stores each member through the ordered map's lookup, which searches every
// key before it, so an object of n keys took n² comparisons; here each open
// object keeps a hash set of its keys, which both finds a duplicate and lets a
// new member be appended without a search.
class DocumentBuilder {
 public:
  explicit DocumentBuilder(Json& root) : root_(root) {}

  bool null() { return add(nullptr); }
  bool boolean(bool value) { return add(value); }
  bool number_integer(Json::number_integer_t value) { return add(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return add(value); }
  bool number_float(Json::number_float_t value, const Json::string_t&) { return add(value); }
  bool string(Json::string_t& value) { return add(std::move(value)); }
  bool binary(Json::binary_t& value) { return add(std::move(value)); }

  bool start_object(std::size_t) {
    // The pointer stays good while the container is open: only the innermost one grows, so no
    // vector that holds an open container reallocates.
    open_.push_back({place(Json::value_t::object), {}});
    return true;
  }
  bool key(Json::string_t& key) {
    Open& object = open_.back();
    // The set takes its own copy, which leaves the key free to be moved below. Returning false
    // stops the parser.
    if (!object.keys.insert(key).second) {
      duplicate_ = key;
      return false;
    }
    // The cast reaches the vector beneath the ordered map, whose append does no lookup; this is
    // sound only because the set has just ruled out a duplicate. The null holds the place until
    // the value's event overwrites it.
    auto& members = static_cast<Json::object_t::Container&>(*object.value->get_ptr<Json::object_t*>());
    members.emplace_back(std::move(key), nullptr);
    member_ = &members.back().second;
    return true;
  }
  bool end_object() {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    open_.push_back({place(Json::value_t::array), {}});
    return true;
  }
  bool end_array() {
    open_.pop_back();
    return true;
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& error) {
    error_ = error.what();
    return false;
  }

  const std::optional<std::string>& duplicate() const { return duplicate_; }
  const std::optional<std::string>& error() const { return error_; }

 private:
  struct Open {
    Json* value;
    std::unordered_set<std::string> keys;  // objects only
  };

  template <class Value>
  bool add(Value&& value) {
    place(std::forward<Value>(value));
    return true;
  }

  // Where a new value goes: the root, the end of the open array, or the
  // member whose key came last.
  template <class Value>
  Json* place(Value&& value) {
    // With nothing open the value is the document itself, be it a container or a bare number.
    if (open_.empty()) {
      root_ = Json(std::forward<Value>(value));
      return &root_;
    }
    Json* container = open_.back().value;
    if (container->is_array()) {
      auto& items = *container->get_ptr<Json::array_t*>();
      items.emplace_back(std::forward<Value>(value));
      return &items.back();
    }
    *member_ = Json(std::forward<Value>(value));
    return member_;
  }

  Json& root_;
  std::vector<Open> open_;
  // Slot of the last key read. It may point into a nested object that has closed, but the parent
  // object's next value is preceded by a key, which sets it again.
  Json* member_ = nullptr;
  std::optional<std::string> duplicate_;
  std::optional<std::string> error_;
};

// Digits and decimal exponent of the shortest round-trip form: value = 0.d1d2.. * 10^point.
template <class Float>
void shortest_digits(Float value, std::string& digits, int& exponent) {
  // Without a precision, to_chars writes the fewest digits that read back as the same value, so 64
  // bytes hold any finite input.
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  (void)ec;
  std::string_view text(buffer, static_cast<size_t>(end - buffer));
  auto e = text.find('e');
  std::string_view mantissa = text.substr(0, e);
  // This is the scientific exponent, for a point after the first digit: 1.5e-7 is written
  // "1.5e-07" and gives digits "15" and exponent -7.
  exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  digits.clear();
  for (char c : mantissa)
    if (c >= '0' && c <= '9') digits.push_back(c);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
}

// Layout rules of the shortest-text writer: plain decimal within a window around
// the point, exponent form outside it. `max_point` differs for 32 and 64 bits.
template <class Float>
std::string format_shortest(Float value, int max_point, int min_point) {
  // JSON has no text for infinity or NaN, and shortest_digits relies on getting finite values
  // only.
  if (!std::isfinite(value)) return "null";
  std::string out;
  if (std::signbit(value)) out.push_back('-');
  if (value == 0) return out + "0.0";
  std::string digits;
  int sci_exponent = 0;
  shortest_digits(std::fabs(value), digits, sci_exponent);
  const int length = static_cast<int>(digits.size());
  const int point = sci_exponent + 1;  // position of the decimal point after `point` digits
  const int k = point - length;        // value = digits * 10^k
  // Whole numbers: 1500 has digits "15", point 4 and k 2, giving "1500.0". The ".0" makes it read
  // back as a float, not an integer.
  if (k >= 0 && point <= max_point) {
    out += digits;
    out.append(static_cast<size_t>(k), '0');
    out += ".0";
  } else if (point > 0 && point <= max_point) {
    // The point falls inside the digits: 12.5 has digits "125" and point 2.
    out += digits.substr(0, static_cast<size_t>(point));
    out.push_back('.');
    out += digits.substr(static_cast<size_t>(point));
  } else if (point > min_point && point <= 0) {
    // 0.00123 has digits "123" and point -2, so two zeros go in front.
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else {
    // 1e20 has point 21, outside the window for either width; point - 1 restores the scientific
    // exponent.
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out += digits.substr(1);
    }
    out.push_back('e');
    out += std::to_string(point - 1);
  }
  return out;
}

void write_escaped(std::string& out, const std::string& text) {
  out.push_back('"');
  static const char* hex = "0123456789abcdef";
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    // Copy one well-formed UTF-8 sequence, or write U+FFFD for a bad byte.
    size_t len = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // A length of 0 means the byte cannot start a sequence. The bound also rejects a sequence cut
    // off by the end of the text and keeps the loop below inside it.
    bool good = len != 0 && i + len <= n;
    for (size_t j = 1; good && j < len; ++j)
      good = (static_cast<unsigned char>(text[i + j]) & 0xC0) == 0x80;
    // The bit patterns alone would let through overlong forms such as C0 80, surrogates and values
    // above U+10FFFF.
    if (good && !is_valid_utf8(std::string_view(text).substr(i, len))) good = false;
    if (good) {
      out.append(text, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so the rest is examined afresh: E2 82 41 gives two replacement
      // characters, then "A".
      ++i;
    }
  }
  out.push_back('"');
}

void write_value(std::string& out, const Json& v, const JsonStyle& style, int depth) {
  auto newline = [&](int level) {
    // An indent of 0 still breaks lines; only a negative one is compact.
    if (style.indent < 0) return;
    out.push_back('\n');
    out.append(static_cast<size_t>(level * style.indent), ' ');
  };
  switch (v.type()) {
    case Json::value_t::null: out += "null"; break;
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case Json::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); break;
    case Json::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); break;
    case Json::value_t::number_float: {
      double d = v.get<double>();
      // Narrowing comes first because the digits must be the shortest for the float, not for the
      // double that carries it.
      out += style.floats == FloatWidth::f32 ? shortest_text(static_cast<float>(d)) : shortest_text(d);
      break;
    }
    case Json::value_t::string: write_escaped(out, v.get_ref<const std::string&>()); break;
    case Json::value_t::array: {
      if (v.empty()) { out += "[]"; break; }
      out.push_back('[');
      bool first = true;
      for (const auto& item : v) {
        if (!first) out.push_back(',');
        first = false;
        newline(depth + 1);
        write_value(out, item, style, depth + 1);
      }
      newline(depth);
      out.push_back(']');
      break;
    }
    case Json::value_t::object: {
      if (v.empty()) { out += "{}"; break; }
      out.push_back('{');
      bool first = true;
      for (const auto& [key, item] : v.items()) {
        if (!first) out.push_back(',');
        first = false;
        newline(depth + 1);
        write_escaped(out, key);
        out += style.indent < 0 ? ":" : ": ";
        write_value(out, item, style, depth + 1);
      }
      newline(depth);
      out.push_back('}');
      break;
    }
    // Neither kind has a JSON form; writing nothing would leave a key or comma without its value.
    case Json::value_t::binary:
    case Json::value_t::discarded: out += "null"; break;
  }
}

}  // namespace

Result<Json> parse_json(std::string_view text) {
  Json root;
  DocumentBuilder builder(root);
  try {
    // The returned flag is not needed: key() and parse_error() are the only events that return
    // false, and each records its reason first.
    Json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const std::exception& e) {
    return fail(strip_library_prefix(e.what()));
  }
  if (builder.duplicate()) return fail("duplicate field `" + *builder.duplicate() + "`");
  if (builder.error()) return fail(strip_library_prefix(*builder.error()));
  return root;
}

bool nests_deeper_than(const Json& value, std::size_t levels) {
  struct Open {
    const Json* container;
    std::size_t depth;
  };
  std::vector<Open> pending;
  // The root container is level 1, even when empty. With `levels` 1, {"a":[1]} is too deep because
  // its array is pushed with depth 2.
  if (value.is_structured()) pending.push_back({&value, 1});
  while (!pending.empty()) {
    const Open open = pending.back();
    pending.pop_back();
    if (open.depth > levels) return true;
    for (const Json& item : *open.container)
      if (item.is_structured()) pending.push_back({&item, open.depth + 1});
  }
  return false;
}

std::string to_json_text(const Json& value, JsonStyle style) {
  std::string out;
  write_value(out, value, style, 0);
  return out;
}

// The bounds apply to the point, one more than the scientific exponent: 1e15 is written out in
// full and 1e16 is not, 0.00001 is and 1e-6 is not.
std::string shortest_text(double value) { return format_shortest(value, 16, -5); }
// Here 1e12 and 0.000001 are the last powers of ten written in full.
std::string shortest_text(float value) { return format_shortest(value, 13, -6); }

std::string lossy_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    // Must treat bad bytes as write_escaped does, or the same name would differ between here and
    // JSON output.
    std::size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (length > 0 && i + length <= bytes.size() && is_valid_utf8(bytes.substr(i, length))) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view s) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) { ++i; continue; }
    size_t len;
    uint32_t cp;
    if ((c >> 5) == 0x6) { len = 2; cp = c & 0x1F; }
    else if ((c >> 4) == 0xE) { len = 3; cp = c & 0x0F; }
    else if ((c >> 3) == 0x1E) { len = 4; cp = c & 0x07; }
    else return false;
    // A sequence cut short by the end fails before its missing bytes are read.
    if (i + len > n) return false;
    for (size_t j = 1; j < len; ++j) {
      unsigned char cc = static_cast<unsigned char>(s[i + j]);
      if ((cc & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Each length has a smallest value it may carry, so C0 AF, which decodes to 0x2F, is refused
    // as overlong; surrogates are refused too.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

}  // namespace quorvel
