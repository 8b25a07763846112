/*
 * Turns JSON into edit records and edit records back into JSON. Each reader hands read_fields a
 * table of keys and callbacks that fill a local record; nested records go through read_record or
 * read_optional_record, and the first failure stops the reading and travels up through the
 * enclosing readers, so a caller gets a whole record or an error. Reading checks only types,
 * integer limits and structure, which is why normalize_sidecar must run before the values are
 * relied on. Writing goes the other way: the *_json functions build the value tree and the write_*
 * functions render it as text. Nothing here keeps state between calls.
 */
#include "records/sidecar.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace quorvel::records {

namespace {

// "integer `3`", "string \"x\"", ...: how a reader names the value it refused.
std::string describe(const Json& v) {
  // Signed and unsigned integers are separate kinds in the JSON value, so each is fetched through
  // its own 64-bit type; one shared signed type would misprint values above the int64 maximum.
  // Arrays and objects are named by kind only, which keeps the message short.
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + shortest_text(v.get<double>()) + "`";
    case Json::value_t::string: return "string " + to_json_text(v);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

Failure invalid_type(const Json& v, std::string_view expected) {
  return fail("invalid type: " + describe(v) + ", expected " + std::string(expected));
}

// Stores a JSON integer in a narrower type, failing instead of wrapping. Both limits of Int are
// cast to int64 below, so Int must be a type whose whole range fits there, as u8, u32 and i32 do.
// Floating point values are refused, even whole ones such as 3.0.
template <class Int>
Status read_integer(const Json& v, Int& out, std::string_view type_name) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    // Compared at 64 bits before the cast: for u8, 300 is over 255 and fails here, where a bare
    // cast would have stored 44.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<Int>::max()))
      return fail("invalid value: " + describe(v) + ", expected " + std::string(type_name));
    out = static_cast<Int>(u);
    return {};
  }
  // This test is also true for unsigned values, so the unsigned branch has to come first. What
  // arrives here is signed, and a -1 meant for an unsigned field fails on the lower limit of 0.
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
        i > static_cast<std::int64_t>(std::numeric_limits<Int>::max()))
      return fail("invalid value: " + describe(v) + ", expected " + std::string(type_name));
    out = static_cast<Int>(i);
    return {};
  }
  return invalid_type(v, type_name);
}

// Any JSON number is accepted, so 1 and 1.0 read alike. The value is narrowed to float without a
// range check against the setting it fills.
Status read_float(const Json& v, float& out) {
  if (!v.is_number()) return invalid_type(v, "f32");
  out = static_cast<float>(v.get<double>());
  return {};
}

Status read_text(const Json& v, std::string& out) {
  if (!v.is_string()) return invalid_type(v, "a string");
  out = v.get<std::string>();
  return {};
}

// Null clears the field, while a key that is absent never gets here and leaves the default in
// place.
Status read_optional_text(const Json& v, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  std::string text;
  QV_CHECK(read_text(v, text));
  out = std::move(text);
  return {};
}

Status read_bool(const Json& v, bool& out) {
  if (!v.is_boolean()) return invalid_type(v, "a boolean");
  out = v.get<bool>();
  return {};
}

// The nested reader builds a record of its own, and out is assigned only once that has succeeded.
// A nested record therefore replaces the old one whole; members missing from the JSON get the
// defaults of the type, not the earlier values of out.
template <class Record>
Status read_record(const Json& v, Record& out, Result<Record> (*reader)(const Json&)) {
  auto record = reader(v);
  if (!record) return std::move(record).failure();
  out = std::move(*record);
  return {};
}

// Null means no record, whereas an empty object means a record that is present with its defaults,
// provided its reader requires no fields.
template <class Record>
Status read_optional_record(const Json& v, std::optional<Record>& out, Result<Record> (*reader)(const Json&)) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  Record record;
  QV_CHECK(read_record(v, record, reader));
  out = std::move(record);
  return {};
}

// One row of a reader's table. The callbacks capture the reader's local record by reference, so a
// table must not outlive the call it is built for.
struct Field {
  const char* key;
  const char* alias;  // a second name filling the same field, or null
  std::function<Status(const Json&)> read;
};

// Reads a record in object form (members by exact key, unknown keys skipped, a
// field given twice is an error) or array form (fields in order; missing
// trailing fields keep their defaults unless every field is required).
Status read_fields(const Json& v, std::string_view struct_name, const std::vector<Field>& fields,
                   bool all_required = false) {
  const std::string expected = "struct " + std::string(struct_name);
  if (v.is_object()) {
    // Tracked per field, not per key, so that a key and its alias count as the same field: an
    // object with both selectionStatus and selection_status is refused.
    std::vector<bool> seen(fields.size(), false);
    for (const auto& [key, value] : v.items()) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (key != fields[i].key && !(fields[i].alias && key == fields[i].alias)) continue;
        if (seen[i]) return fail("duplicate field `" + key + "`");
        seen[i] = true;
        // A failure here leaves the fields read so far already written. That does no harm because
        // the readers return the failure and drop their local record.
        QV_CHECK(fields[i].read(value));
        break;
      }
    }
    // Walks the table, not the object, so the missing field reported is the first one in table
    // order.
    if (all_required) {
      for (std::size_t i = 0; i < fields.size(); ++i)
        if (!seen[i]) return fail("missing field `" + std::string(fields[i].key) + "`");
    }
    return {};
  }
  if (v.is_array()) {
    // Extra array elements are an error although unknown object keys are skipped: an element has
    // only its position to say what it is.
    if (v.size() > fields.size())
      return fail("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array");
    if (all_required && v.size() < fields.size())
      return fail("invalid length " + std::to_string(v.size()) + ", expected " + expected + " with " +
                  std::to_string(fields.size()) + " elements");
    // Position alone picks the field, so the order of a table is part of the accepted format: add
    // new fields at the end. A null element is not a gap; it is passed to the callback, and a
    // number field refuses it.
    for (std::size_t i = 0; i < v.size(); ++i) QV_CHECK(fields[i].read(v[i]));
    return {};
  }
  return invalid_type(v, expected);
}

// The one record here that must be complete, since a rectangle with a side left at 0 would have no
// area. An array of two numbers fails on its length, an object without height on the missing
// field.
Result<CropRect> crop_from_value(const Json& value) {
  CropRect crop;
  QV_CHECK(read_fields(value, "CropRect",
                       {{"x", nullptr, [&](const Json& v) { return read_float(v, crop.x); }},
                        {"y", nullptr, [&](const Json& v) { return read_float(v, crop.y); }},
                        {"width", nullptr, [&](const Json& v) { return read_float(v, crop.width); }},
                        {"height", nullptr, [&](const Json& v) { return read_float(v, crop.height); }}},
                       /*all_required=*/true));
  return crop;
}

float clamp(float v, float lo, float hi) { return std::clamp(v, lo, hi); }

bool is_known_label(const std::string& label) {
  return label == "red" || label == "yellow" || label == "green" || label == "blue" || label == "purple";
}

// The accepted codes are a fixed set, not a range, so a new code must be added here or
// normalize_sidecar will turn it into 1.
bool is_known_white_balance(std::uint32_t code) {
  for (std::uint32_t known : {1u, 256u, 512u, 513u, 514u, 1280u, 4096u})
    if (code == known) return true;
  return false;
}

// JSON values hold doubles, and 0.1f widened to double is 0.10000000149011612. The writers below
// therefore ask for FloatWidth::f32 when they turn the tree into text.
Json float_json(float v) { return Json(static_cast<double>(v)); }

Json crop_json(const CropRect& crop) {
  Json out = Json::object();
  out["x"] = float_json(crop.x);
  out["y"] = float_json(crop.y);
  out["width"] = float_json(crop.width);
  out["height"] = float_json(crop.height);
  return out;
}

std::string compact(const Json& v) { return to_json_text(v, JsonStyle{-1, FloatWidth::f32}); }

}  // namespace

Result<NikonDevelop> nikon_develop_from_value(const Json& value) {
  NikonDevelop n;
  QV_CHECK(read_fields(
      value, "NikonDevelop",
      {{"exposure", nullptr, [&](const Json& v) { return read_float(v, n.exposure); }},
       {"whiteBalance", nullptr, [&](const Json& v) { return read_integer(v, n.white_balance, "u32"); }},
       {"pictureControl", nullptr, [&](const Json& v) { return read_integer(v, n.picture_control, "u32"); }},
       {"noiseReduction", nullptr, [&](const Json& v) { return read_integer(v, n.noise_reduction, "u32"); }},
       {"activeDLighting", nullptr, [&](const Json& v) { return read_integer(v, n.active_d_lighting, "u32"); }}}));
  return n;
}

// In array form the nikon record comes first, so [null, 0.5] means no nikon record and an exposure
// of 0.5.
Result<Develop> develop_from_value(const Json& value) {
  Develop d;
  QV_CHECK(read_fields(
      value, "Develop",
      {{"nikon", nullptr, [&](const Json& v) { return read_optional_record(v, d.nikon, &nikon_develop_from_value); }},
       {"exposure", nullptr, [&](const Json& v) { return read_float(v, d.exposure); }},
       {"contrast", nullptr, [&](const Json& v) { return read_float(v, d.contrast); }},
       {"highlights", nullptr, [&](const Json& v) { return read_float(v, d.highlights); }},
       {"shadows", nullptr, [&](const Json& v) { return read_float(v, d.shadows); }},
       {"saturation", nullptr, [&](const Json& v) { return read_float(v, d.saturation); }},
       {"highlightProtection", nullptr, [&](const Json& v) { return read_float(v, d.highlight_protection); }},
       {"toneProfile", nullptr, [&](const Json& v) { return read_text(v, d.tone_profile); }}}));
  return d;
}

Result<Transform> transform_from_value(const Json& value) {
  Transform t;
  QV_CHECK(read_fields(
      value, "Transform",
      {{"rotation", nullptr, [&](const Json& v) { return read_float(v, t.rotation); }},
       {"orientationRotation", nullptr, [&](const Json& v) { return read_integer(v, t.orientation_rotation, "i32"); }},
       {"crop", nullptr, [&](const Json& v) { return read_optional_record(v, t.crop, &crop_from_value); }},
       {"fillRotation", nullptr, [&](const Json& v) { return read_bool(v, t.fill_rotation); }}}));
  return t;
}

// The version is read as it stands and selects no other way of reading; normalize_sidecar later
// sets it to 2.
Result<Sidecar> sidecar_from_value(const Json& value) {
  Sidecar s;
  QV_CHECK(read_fields(
      value, "Sidecar",
      {{"rating", nullptr, [&](const Json& v) { return read_integer(v, s.rating, "u8"); }},
       {"label", nullptr, [&](const Json& v) { return read_optional_text(v, s.label); }},
       {"selectionStatus", "selection_status", [&](const Json& v) { return read_text(v, s.selection_status); }},
       {"develop", nullptr, [&](const Json& v) { return read_record(v, s.develop, &develop_from_value); }},
       {"transform", nullptr, [&](const Json& v) { return read_record(v, s.transform, &transform_from_value); }},
       {"version", nullptr, [&](const Json& v) { return read_integer(v, s.version, "u32"); }}}));
  return s;
}

Result<Sidecar> sidecar_from_text(std::string_view text) {
  auto value = QV_TRY(parse_json(text));
  return sidecar_from_value(value);
}

// Takes the record by value, so the caller's copy stays unchanged. Out-of-range numbers move to
// the nearest limit, while unknown codes and names fall back to a default, because no code is
// nearest to another. The selection status passes through as it is.
Sidecar normalize_sidecar(Sidecar r) {
  r.rating = std::min<std::uint8_t>(r.rating, 5);
  if (r.label && !is_known_label(*r.label)) r.label.reset();
  Develop& d = r.develop;
  if (d.nikon) {
    NikonDevelop& n = *d.nikon;
    // An infinite exposure becomes 0, not the limit of 5 or -5: a value that is not finite says
    // nothing about the setting that was meant.
    n.exposure = std::isfinite(n.exposure) ? clamp(n.exposure, -5, 5) : 0;
    if (!is_known_white_balance(n.white_balance)) n.white_balance = 1;
    if (n.noise_reduction > 4) n.noise_reduction = 1;
    if (n.active_d_lighting < 1 || n.active_d_lighting > 7) n.active_d_lighting = 1;
    // Only 0 is replaced; every other picture control code is kept, since there is no list to
    // check it against.
    if (n.picture_control == 0) n.picture_control = 1;
  }
  d.exposure = clamp(d.exposure, -5, 5);
  d.contrast = clamp(d.contrast, -100, 100);
  d.highlights = clamp(d.highlights, -100, 100);
  d.shadows = clamp(d.shadows, -100, 100);
  d.saturation = clamp(d.saturation, -100, 100);
  d.highlight_protection = clamp(d.highlight_protection, 0, 100);
  if (d.tone_profile != "standard" && d.tone_profile != "natural" && d.tone_profile != "vivid" &&
      d.tone_profile != "portrait")
    d.tone_profile = "standard";
  Transform& t = r.transform;
  t.rotation = clamp(t.rotation, -45, 45);
  // The remainder keeps the sign of the dividend, so negative turns are shifted up before rounding
  // down to a quarter turn: -90 becomes 270, and -100 becomes 260 and then 180.
  std::int32_t turn = t.orientation_rotation % 360;
  if (turn < 0) turn += 360;
  t.orientation_rotation = turn / 90 * 90;
  if (t.crop) {
    CropRect& c = *t.crop;
    c.x = clamp(c.x, 0, 1);
    c.y = clamp(c.y, 0, 1);
    // The lower bound first: a crop starting within 0.05 of the edge ends narrower.
    c.width = std::fmin(std::fmax(c.width, 0.05f), 1.0f - c.x);
    // Relies on y already lying between 0 and 1. With y at 0.98, a height of 0.5 is cut to about
    // 0.02, so the rectangle ends at the image edge.
    c.height = std::fmin(std::fmax(c.height, 0.05f), 1.0f - c.y);
  }
  r.version = 2;
  return r;
}

Json nikon_develop_json(const NikonDevelop& n) {
  Json out = Json::object();
  out["exposure"] = float_json(n.exposure);
  out["whiteBalance"] = n.white_balance;
  out["pictureControl"] = n.picture_control;
  out["noiseReduction"] = n.noise_reduction;
  out["activeDLighting"] = n.active_d_lighting;
  return out;
}

// The nikon key is left out when there is no such record, unlike label and crop, which are written
// as null. Both forms read back as empty, but the texts differ, so changing one would change the
// cache keys made from them.
Json develop_json(const Develop& d) {
  Json out = Json::object();
  if (d.nikon) out["nikon"] = nikon_develop_json(*d.nikon);
  out["exposure"] = float_json(d.exposure);
  out["contrast"] = float_json(d.contrast);
  out["highlights"] = float_json(d.highlights);
  out["shadows"] = float_json(d.shadows);
  out["saturation"] = float_json(d.saturation);
  out["highlightProtection"] = float_json(d.highlight_protection);
  out["toneProfile"] = d.tone_profile;
  return out;
}

Json transform_json(const Transform& t) {
  Json out = Json::object();
  out["rotation"] = float_json(t.rotation);
  out["orientationRotation"] = t.orientation_rotation;
  out["crop"] = t.crop ? crop_json(*t.crop) : Json();
  out["fillRotation"] = t.fill_rotation;
  return out;
}

Json sidecar_json(const Sidecar& s) {
  Json out = Json::object();
  out["rating"] = s.rating;
  out["label"] = s.label ? Json(*s.label) : Json();
  out["selectionStatus"] = s.selection_status;
  out["develop"] = develop_json(s.develop);
  out["transform"] = transform_json(s.transform);
  out["version"] = s.version;
  return out;
}

std::string write_sidecar_json(const Sidecar& record) { return compact(sidecar_json(record)); }
std::string write_develop_json(const Develop& develop) { return compact(develop_json(develop)); }
std::string write_transform_json(const Transform& transform) { return compact(transform_json(transform)); }
std::string write_nikon_develop_json(const NikonDevelop& nikon) { return compact(nikon_develop_json(nikon)); }

std::string write_sidecar_pretty_json(const Sidecar& record) {
  return to_json_text(sidecar_json(record), JsonStyle{2, FloatWidth::f32});
}

}  // namespace quorvel::records
