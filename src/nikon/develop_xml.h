#pragma once
// NX Studio's develop XML (the text of the NineEdits property): a flat table of
// its elements with byte offsets, and edits that splice new text in at those
// offsets. Nothing is re-serialised, so every byte outside an edited range
// stays as NX Studio wrote it. Inserted text carries no line breaks.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace quorvel::nikon {

struct DevelopElement {
  std::optional<std::size_t> parent;
  std::optional<std::pair<std::size_t, std::size_t>> inner;  // none for an empty-element tag
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;  // values decoded
  std::size_t start = 0;
  std::size_t end = 0;
};

using KeyAttribute = std::pair<std::string, std::string>;

struct ChildElement {
  std::string tag;
  std::optional<KeyAttribute> key;
  std::string text;  // complete and escaped
};

Result<std::vector<DevelopElement>> parse_develop_xml(std::string_view text);
Result<std::optional<std::size_t>> find_unique_child(const std::vector<DevelopElement>& elements,
                                                     std::string_view tag, const std::optional<KeyAttribute>& key);
// The value of the element's first attribute of that name.
const std::string* first_attribute(const DevelopElement& element, std::string_view name);

Result<std::string> upsert_children(std::string_view text, const std::vector<ChildElement>& children);
Result<std::string> set_filter_content(std::string_view filter, bool active, const std::vector<ChildElement>& parameters);
Result<std::string> upsert_filter(std::string_view xml, std::string_view id, const std::vector<ChildElement>& parameters);
Result<std::string> remove_filter(std::string_view xml, std::string_view id);
Result<std::string> upsert_history_filter(std::string_view history, std::string_view id, bool active,
                                          const std::vector<ChildElement>& parameters);
Result<std::string> remove_noise_reduction(std::string_view xml);

std::string escape_text(std::string_view text);
std::string encode_base64_lines60(std::string_view bytes);

// Builders of the parameter elements.
ChildElement boolean_element(std::string tag, bool value);
ChildElement signed_element(std::string tag, std::int32_t value);
ChildElement unsigned_element(std::string tag, std::uint32_t value);
ChildElement text_element(std::string tag, std::string escaped_value);
ChildElement typed_parameter(std::string type, std::string name, std::int32_t value);
ChildElement real_parameter(float rotate_angle);
ChildElement binary_parameter(std::string base64);
ChildElement data_item(std::string id, std::string value);  // value written as given
ChildElement point_parameter(std::string name, std::int32_t x, std::int32_t y);
ChildElement noise_intensity(std::uint32_t value);

}  // namespace quorvel::nikon
