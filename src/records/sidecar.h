#pragma once
// The per-image edit record: rating, colour label, pick state, develop settings
// and transform. Readers accept the object form and the array form and never
// normalise; `normalize_sidecar` brings any record into range; the compact
// writer serves replies and cache keys, the pretty one the stored file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace quorvel::records {

struct NikonDevelop {
  float exposure = 0;  // EV, 0 = as shot
  std::uint32_t white_balance = 1;
  std::uint32_t picture_control = 1;
  std::uint32_t noise_reduction = 1;
  std::uint32_t active_d_lighting = 1;
  bool operator==(const NikonDevelop&) const = default;
};

struct Develop {
  std::optional<NikonDevelop> nikon;
  float exposure = 0;
  float contrast = 0;
  float highlights = 0;
  float shadows = 0;
  float saturation = 0;
  float highlight_protection = 0;
  std::string tone_profile = "standard";
  bool operator==(const Develop&) const = default;
};

struct CropRect {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  bool operator==(const CropRect&) const = default;
};

struct Transform {
  float rotation = 0;                  // free straightening angle, degrees
  std::int32_t orientation_rotation = 0;  // 0, 90, 180, 270 after normalisation
  std::optional<CropRect> crop;
  bool fill_rotation = true;
  bool operator==(const Transform&) const = default;
};

struct Sidecar {
  std::uint8_t rating = 0;
  std::optional<std::string> label;
  std::string selection_status;
  Develop develop;
  Transform transform;
  std::uint32_t version = 2;
  bool operator==(const Sidecar&) const = default;
};

Sidecar normalize_sidecar(Sidecar record);

Result<Sidecar> sidecar_from_value(const Json& value);
Result<Develop> develop_from_value(const Json& value);
Result<Transform> transform_from_value(const Json& value);
Result<NikonDevelop> nikon_develop_from_value(const Json& value);
// A whole sidecar file: one JSON value and nothing but white space after it.
Result<Sidecar> sidecar_from_text(std::string_view text);

Json sidecar_json(const Sidecar& record);
Json develop_json(const Develop& develop);
Json transform_json(const Transform& transform);
Json nikon_develop_json(const NikonDevelop& nikon);

// Compact JSON, deterministic byte for byte (cache keys hash these texts).
std::string write_sidecar_json(const Sidecar& record);
std::string write_develop_json(const Develop& develop);
std::string write_transform_json(const Transform& transform);
std::string write_nikon_develop_json(const NikonDevelop& nikon);
// Two-space indent, no line break at the end: the stored file.
std::string write_sidecar_pretty_json(const Sidecar& record);

}  // namespace quorvel::records
