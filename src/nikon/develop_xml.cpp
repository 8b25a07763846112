/*
 * Edits NX Studio develop XML by splicing byte ranges rather than writing a tree back out, so text
 * outside the edited ranges keeps its exact form. Parsing yields a flat table of elements with
 * offsets and parent indexes; a search picks the element, and the edit functions replace, append
 * or cut its range. Nested edits work outward: a filter's parameters are changed as a document of
 * their own, then put into the filter, then the filter into the whole. Offsets hold only for the
 * text they were parsed from, so changed text is parsed again before its next edit.
 */
#include "nikon/develop_xml.h"

#include <algorithm>

#include "nikon/base64.h"
#include "nikon/float_text.h"
#include "nikon/xml_scan.h"

namespace quorvel::nikon {
namespace {

constexpr const char* kMultipleRoots = "NX Studioの現像XMLにルートが複数あります";
constexpr const char* kBadEndTag = "NX Studioの現像XMLの終了タグが不正です";
constexpr const char* kTextOutside = "NX Studioの現像XMLの外側に文字列があります";
constexpr const char* kEmptyOrUnfinished = "NX Studioの現像XMLが空または未完了です";
constexpr const char* kMalformed = "NX Studioの現像XMLが不正です: ";
constexpr const char* kBadCropHistory = "NX Studioのクロップ履歴の構造が不正です";
constexpr std::string_view kCropId = "nik::Crop";

// Replaces the bytes from start up to, not including, end. Equal offsets make an insertion, and an
// empty text a removal.
struct Edit {
  std::size_t start, end;
  std::string text;
};

// Works from the back of the text to the front, so a replacement never shifts the offsets still to
// be used: with edits at 5 and 20, the one at 20 goes first. Ranges must not overlap. Insertions
// at one same offset come out in reverse order, as each later one lands before the earlier.
std::string apply_edits(std::string_view text, std::vector<Edit> edits) {
  std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.start > b.start; });
  std::string out(text);
  for (const Edit& e : edits) out.replace(e.start, e.end - e.start, e.text);
  return out;
}

// Collects elements in document order, so the root is index 0 and a parent precedes its children.
class TableBuilder : public xml::Handler {
 public:
  std::vector<DevelopElement> elements;

  Status on_start(const xml::Tag& tag) override {
    // No element is open but the table has entries: the root has closed, and this is a second one.
    if (open_.empty() && !elements.empty()) return fail(kMultipleRoots);
    DevelopElement e;
    if (!open_.empty()) e.parent = open_.back();
    e.name = std::string(tag.name);
    for (const auto& a : tag.attributes) e.attributes.emplace_back(std::string(a.raw_name), a.value);
    e.start = tag.start;
    e.end = tag.end;
    if (!tag.empty) {
      // Starts as an empty range and is widened by the end tag. An empty-element tag leaves it
      // unset, which is how append_inside tells the two forms apart.
      e.inner = std::make_pair(tag.end, tag.end);
      open_.push_back(elements.size());
    }
    elements.push_back(std::move(e));
    return {};
  }
  Status on_end(const xml::EndTag& tag) override {
    if (open_.empty()) return fail(kBadEndTag);
    DevelopElement& e = elements[open_.back()];
    open_.pop_back();
    // Until here the range covered the start tag alone; now it covers the whole element.
    e.end = tag.end;
    if (e.inner) e.inner->second = tag.start;
    return {};
  }

 private:
  // Indexes rather than pointers, since the vector may move its elements as it grows.
  std::vector<std::size_t> open_;
};

// Inserts children at the end of an element: before its end tag, or by turning
// an empty-element tag into a start tag, the children and an end tag.
Edit append_inside(std::string_view text, const DevelopElement& e, const std::string& children) {
  if (e.inner) return {e.inner->second, e.inner->second, children};
  // Drops the closing "/>" and keeps the attributes: "<parameters/>" with the child "<x/>" becomes
  // "<parameters><x/></parameters>".
  std::string_view tag = text.substr(e.start, e.end - e.start);
  tag.remove_suffix(2);
  return {e.start, e.end, std::string(tag) + ">" + children + "</" + e.name + ">"};
}

bool has_id(const DevelopElement& e, std::string_view id) {
  const std::string* value = first_attribute(e, "id");
  return value && *value == id;
}

std::string text_of(std::string_view text, const DevelopElement& e) {
  return std::string(text.substr(e.start, e.end - e.start));
}

// Wraps a filter in a new step with default settings. The filter goes in as it is, so it must
// already be well-formed XML.
std::string history_step(const std::string& filter) {
  return "<historystep><version>20</version><feather>0</feather><featherEnabled>false</featherEnabled><baseFill>0"
         "</baseFill><baseFillEnabled>true</baseFillEnabled><paintToolsEnabled>true</paintToolsEnabled><mixerEnabled>"
         "true</mixerEnabled><adjustmentData><data id=\"NkOneStepAdjustment\">true</data></adjustmentData>" +
         filter + "</historystep>";
}

// A starting filter for an id the history lacks. It passes through set_filter_content, which sets
// the active flag and leaves the default parameters that the caller does not name.
std::string history_filter(std::string_view id) {
  return "<filter id=\"" + escape_text(id) +
         "\"><active>false</active><parameters><integer name=\"Version\">1</integer><integer name=\"nik.BlendingMode\">"
         "0</integer><integer name=\"nik.ChannelMode\">0</integer><integer name=\"nik.MixerActive\">0</integer><integer "
         "name=\"nik.Opacity1\">100</integer><integer name=\"nik.Opacity2\">100</integer><integer name=\"nik.Opacity3\">"
         "100</integer></parameters></filter>";
}

}  // namespace

Result<std::vector<DevelopElement>> parse_develop_xml(std::string_view text) {
  TableBuilder builder;
  if (auto error = xml::scan(text, builder)) {
    switch (error->problem) {
      case xml::Problem::no_root:
      case xml::Problem::unclosed: return fail(kEmptyOrUnfinished);
      case xml::Problem::second_root: return fail(kMultipleRoots);
      case xml::Problem::text_outside: return fail(kTextOutside);
      case xml::Problem::stray_end_tag: return fail(kBadEndTag);
      // The handler's detail is already a complete message, so it gets no "malformed" prefix.
      case xml::Problem::handler: return fail(error->detail);
      default: return fail(kMalformed + error->detail);
    }
  }
  if (builder.elements.empty()) return fail(kEmptyOrUnfinished);
  return std::move(builder.elements);
}

// Points into the element, so the result lasts only as long as the table does. Null when the
// attribute is absent, which callers keep apart from an empty value.
const std::string* first_attribute(const DevelopElement& element, std::string_view name) {
  for (const auto& [key, value] : element.attributes)
    if (key == name) return &value;
  return nullptr;
}

// Looks only at direct children of the root, by tag and, if given, one attribute. No match is a
// success holding nothing; two matches fail, because an edit could not tell which one counts.
Result<std::optional<std::size_t>> find_unique_child(const std::vector<DevelopElement>& elements,
                                                     std::string_view tag, const std::optional<KeyAttribute>& key) {
  std::optional<std::size_t> found;
  for (std::size_t i = 1; i < elements.size(); ++i) {
    const DevelopElement& e = elements[i];
    if (e.parent != 0u || e.name != tag) continue;
    if (key) {
      const std::string* value = first_attribute(e, key->first);
      if (!value || *value != key->second) continue;
    }
    if (found) return fail("NX Studioの現像XMLに " + std::string(tag) + " が複数あります");
    found = i;
  }
  return found;
}

// Replaces the children that exist and appends the others inside the root. Given
// "<f><active>false</active></f>", a new "active" takes the old one's place, while a "parameters"
// goes in before "</f>". The children must match different elements, or their edits would cover
// the same range.
Result<std::string> upsert_children(std::string_view text, const std::vector<ChildElement>& children) {
  const auto elements = QV_TRY(parse_develop_xml(text));
  std::vector<Edit> edits;
  std::string appended;
  for (const ChildElement& child : children) {
    const auto found = QV_TRY(find_unique_child(elements, child.tag, child.key));
    if (found) edits.push_back({elements[*found].start, elements[*found].end, child.text});
    else appended += child.text;
  }
  // The missing children go in as one edit, which keeps them in the caller's order; separate
  // insertions at this offset would be reversed.
  if (!appended.empty()) edits.push_back(append_inside(text, elements[0], appended));
  return apply_edits(text, std::move(edits));
}

// Takes a single filter element as its document. The parameters element is cut out and edited as a
// root of its own, because the child search reaches just one level; parameters not named keep
// their values.
Result<std::string> set_filter_content(std::string_view filter, bool active, const std::vector<ChildElement>& parameters) {
  const auto elements = QV_TRY(parse_develop_xml(filter));
  const auto found = QV_TRY(find_unique_child(elements, "parameters", std::nullopt));
  const std::string old_parameters = found ? text_of(filter, elements[*found]) : "<parameters></parameters>";
  std::string new_parameters = QV_TRY(upsert_children(old_parameters, parameters));
  return upsert_children(filter, {boolean_element("active", active), {"parameters", std::nullopt, std::move(new_parameters)}});
}

// Creates the filter when it is absent, and switches it on in either case.
Result<std::string> upsert_filter(std::string_view xml, std::string_view id, const std::vector<ChildElement>& parameters) {
  const auto elements = QV_TRY(parse_develop_xml(xml));
  const KeyAttribute key{"id", std::string(id)};
  const auto found = QV_TRY(find_unique_child(elements, "filter", key));
  const std::string filter = found ? text_of(xml, elements[*found])
                                   : "<filter id=\"" + escape_text(id) + "\"><active>false</active><parameters></parameters></filter>";
  std::string updated = QV_TRY(set_filter_content(filter, true, parameters));
  return upsert_children(xml, {{"filter", key, std::move(updated)}});
}

Result<std::string> remove_filter(std::string_view xml, std::string_view id) {
  const auto elements = QV_TRY(parse_develop_xml(xml));
  const auto found = QV_TRY(find_unique_child(elements, "filter", KeyAttribute{"id", std::string(id)}));
  // Nothing to remove is a success, with the text returned unchanged.
  if (!found) return std::string(xml);
  return apply_edits(xml, {{elements[*found].start, elements[*found].end, ""}});
}

Result<std::string> upsert_history_filter(std::string_view history, std::string_view id, bool active,
                                          const std::vector<ChildElement>& parameters) {
  const auto elements = QV_TRY(parse_develop_xml(history));
  std::optional<std::size_t> found, crop;
  // Searches at every depth, since filters here sit inside history steps rather than directly
  // under the root. The crop is noted on the same pass in case a new step must go before it.
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (elements[i].name != "filter") continue;
    if (has_id(elements[i], id)) {
      if (found) return fail("NX Studioの調整履歴に " + std::string(id) + " が複数あります");
      found = i;
    }
    if (!crop && has_id(elements[i], kCropId)) crop = i;
  }
  // A filter already in the history is changed where it stands, so its step keeps its place in the
  // order.
  if (found) {
    std::string updated = QV_TRY(set_filter_content(text_of(history, elements[*found]), active, parameters));
    return apply_edits(history, {{elements[*found].start, elements[*found].end, std::move(updated)}});
  }
  const std::string step = history_step(QV_TRY(set_filter_content(history_filter(id), active, parameters)));
  if (id != kCropId && crop) {
    // The new step goes before the step holding the crop, which was drawn on
    // the picture as the earlier steps leave it.
    std::optional<std::size_t> at = elements[*crop].parent;
    while (at && *at != 0 && !(elements[*at].name == "historystep" && elements[*at].parent == 0u)) at = elements[*at].parent;
    if (!at || *at == 0) return fail(kBadCropHistory);
    return apply_edits(history, {{elements[*at].start, elements[*at].start, step}});
  }
  // With no crop to stay ahead of, or when the crop itself is being added, the new step goes last.
  return apply_edits(history, {append_inside(history, elements[0], step)});
}

Result<std::string> remove_noise_reduction(std::string_view xml) {
  const auto elements = QV_TRY(parse_develop_xml(xml));
  // Called for its failure alone: two noise reduction filters stop the removal before anything is
  // cut.
  QV_TRY(find_unique_child(elements, "filter", KeyAttribute{"id", "nikon::NoiseReduction"}));
  constexpr std::string_view kDataPrefix = "app:CNkvEditNoiseReduction:";
  std::vector<Edit> edits;
  for (std::size_t i = 1; i < elements.size(); ++i) {
    const DevelopElement& e = elements[i];
    const std::string* id = first_attribute(e, "id");
    if (!id) continue;
    bool remove = e.parent == 0u && e.name == "filter" && *id == "nikon::NoiseReduction";
    // Also drops the matching data items, but only where the grandparent carries the application
    // data id; the same id prefix elsewhere is left alone.
    if (!remove && e.name == "data" && id->size() >= 27 && id->starts_with(kDataPrefix) && e.parent) {
      const auto& parent = elements[*e.parent];
      if (parent.parent) remove = has_id(elements[*parent.parent], "nikon::ApplicationData");
    }
    if (remove) edits.push_back({e.start, e.end, ""});
  }
  return apply_edits(xml, std::move(edits));
}

std::string escape_text(std::string_view text) { return xml::escape(text); }

// 100 bytes encode to 136 symbols, giving lines of 60, 60 and 16, each ended by a newline. Empty
// input still gives one newline.
std::string encode_base64_lines60(std::string_view bytes) {
  const std::string encoded = base64_encode(bytes);
  std::string out;
  for (std::size_t i = 0; i < encoded.size(); i += 60) out += encoded.substr(i, 60) + "\n";
  return out.empty() ? "\n" : out;
}

ChildElement boolean_element(std::string tag, bool value) { return text_element(std::move(tag), value ? "true" : "false"); }
ChildElement signed_element(std::string tag, std::int32_t value) { return text_element(std::move(tag), std::to_string(value)); }
ChildElement unsigned_element(std::string tag, std::uint32_t value) {
  return text_element(std::move(tag), std::to_string(value));
}
// The value goes in as it stands, so a caller with free text must escape it first. Without a key,
// the child is matched by its tag alone.
ChildElement text_element(std::string tag, std::string escaped_value) {
  std::string text = "<" + tag + ">" + escaped_value + "</" + tag + ">";
  return {std::move(tag), std::nullopt, std::move(text)};
}
ChildElement typed_parameter(std::string type, std::string name, std::int32_t value) {
  // The text is built before type and name are moved into the result, which leaves them
  // unspecified.
  std::string text = "<" + type + " name=\"" + escape_text(name) + "\">" + std::to_string(value) + "</" + type + ">";
  return {std::move(type), KeyAttribute{"name", std::move(name)}, std::move(text)};
}
ChildElement real_parameter(float rotate_angle) {
  return {"double", KeyAttribute{"name", "rotateAngle"},
          "<double name=\"rotateAngle\">" + plain_float_text(rotate_angle) + "</double>"};
}
ChildElement binary_parameter(std::string base64) {
  return {"binary", KeyAttribute{"name", "Data"}, "<binary name=\"Data\">" + escape_text(base64) + "</binary>"};
}
// The id is escaped here but the value is not, so the value must arrive as valid XML content.
ChildElement data_item(std::string id, std::string value) {
  std::string text = "<data id=\"" + escape_text(id) + "\">" + value + "</data>";
  return {"data", KeyAttribute{"id", std::move(id)}, std::move(text)};
}
// The coordinates are attributes, so an update replaces the whole element; only the name takes
// part in the match.
ChildElement point_parameter(std::string name, std::int32_t x, std::int32_t y) {
  std::string text = "<point name=\"" + escape_text(name) + "\" x=\"" + std::to_string(x) + "\" y=\"" +
                     std::to_string(y) + "\"/>";
  return {"point", KeyAttribute{"name", std::move(name)}, std::move(text)};
}
ChildElement noise_intensity(std::uint32_t value) {
  return {"integer", KeyAttribute{"name", "NoiseReduction.slIntensity3"},
          "<integer name=\"NoiseReduction.slIntensity3\">" + std::to_string(value) + "</integer>"};
}

}  // namespace quorvel::nikon
