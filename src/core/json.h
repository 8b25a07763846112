#pragma once
// JSON as the system reads and writes it: objects keep their key order, a key
// given twice is an error, and numbers are written as their shortest text.

#include <nlohmann/json.hpp>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quorvel {

using Json = nlohmann::ordered_json;

// Parses one JSON document. Refuses a duplicate key in any object, which the
// library would otherwise resolve silently by keeping the last value.
Result<Json> parse_json(std::string_view text);

// Whether arrays and objects inside `value` nest more than `levels` deep
// ({"a":[1]} nests two levels, a number none). Asked without recursion, so
// that a value too deep to copy, compare or write (each of which recurses
// once per level) can be refused before anything does.
bool nests_deeper_than(const Json& value, std::size_t levels);

enum class FloatWidth {
  f64,  // floats are doubles: shortest text that reads back as the same double
  f32,  // floats are 32-bit values: shortest text of the float (0.1, not 0.10000000149011612)
};

struct JsonStyle {
  int indent = -1;  // -1: compact; otherwise pretty with this many spaces
  FloatWidth floats = FloatWidth::f64;
};

// Never throws: text that is not valid UTF-8 has its bad bytes replaced by
// U+FFFD, and non-finite numbers are written as null.
std::string to_json_text(const Json& value, JsonStyle style = {});
inline std::string to_pretty_json_text(const Json& value, FloatWidth floats = FloatWidth::f64) {
  return to_json_text(value, JsonStyle{2, floats});
}

// Shortest decimal text of a number: "0.1", "1.0", "1e20", "1.5e-7".
std::string shortest_text(double value);
std::string shortest_text(float value);

// True when `text` is valid UTF-8 (file names on Linux are bytes).
bool is_valid_utf8(std::string_view text);

// The text with every byte that does not start a well-formed UTF-8 sequence
// replaced by U+FFFD, as the JSON writer does.
std::string lossy_utf8(std::string_view bytes);

}  // namespace quorvel
