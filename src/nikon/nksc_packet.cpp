/*
 * Rewrites rating and label properties inside an XMP packet while leaving the rest of the text
 * byte for byte. One xml::scan drives Locator, which records every rdf:Description start tag and
 * the place of each wanted property as offsets into the packet. xml_locate_targets then turns each
 * target into an element edit or into changes noted on a Description, and applies the edits from
 * the back to the front. set_nksc_rating_label only builds the list of targets. Offsets refer to
 * the original packet throughout, so nothing may alter the text before the final loop.
 */
#include "nikon/nksc_packet.h"

#include <algorithm>

namespace quorvel::nikon {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

struct Binding {
  std::string prefix, uri;
};

// start and end cover the start tag only, not the element's content. The scan fills everything
// down to in_scope, which runs from the outermost binding to the tag's own; dropped (indices into
// attributes), declarations and children are filled afterwards by xml_locate_targets.
struct Description {
  std::string_view name;
  std::size_t start = 0, end = 0;
  bool empty = false;
  bool top_level = false;
  std::vector<std::pair<std::string_view, std::string_view>> attributes;  // raw
  std::vector<Binding> in_scope;
  std::vector<std::size_t> dropped;
  std::vector<Binding> declarations;
  std::vector<std::string> children;
};

// An attribute hit is found through description and attribute_index; an element hit uses the
// offsets, with start to end covering the whole element once on_end has run.
struct Location {
  bool attribute = false;
  std::size_t description = 0, attribute_index = 0;  // attribute form
  std::string_view name;                              // element form
  std::size_t start = 0, content_start = 0, content_end = 0, end = 0;
  bool empty = false;
};

enum class Kind { rdf, description, target, other };
// For a description, index points into descriptions; for a target, it is the target's number and
// location is the position in that target's list. Indices are kept rather than pointers because
// those vectors grow during the scan.
struct Open {
  Kind kind;
  std::size_t index;  // description record or target
  std::size_t location;
  std::vector<Binding> bindings;
};

class Locator : public xml::Handler {
 public:
  explicit Locator(const std::vector<PacketTarget>& targets) : locations(targets.size()), targets_(targets) {}

  std::vector<Description> descriptions;
  std::vector<std::vector<Location>> locations;

  Status on_start(const xml::Tag& tag) override {
    // The tag's own xmlns declarations apply to its own name and attributes, so they must be in
    // scope before anything is resolved.
    scope_.push(tag.attributes);
    std::vector<Binding> own;
    std::vector<std::optional<std::size_t>> matched;
    for (const auto& a : tag.attributes) {
      if (a.raw_name.starts_with("xmlns:")) own.push_back({std::string(a.raw_name.substr(6)), std::string(a.raw_value)});
      // Namespace declarations get an empty entry so that matched stays parallel to tag.attributes
      // and i below is a valid attribute index.
      matched.push_back(a.raw_name == "xmlns" || a.raw_name.starts_with("xmlns:") ? std::nullopt
                                                                                  : match(a.raw_name, false));
    }
    // An unbound prefix in an element name ends the scan with a failure, whereas match() treats
    // one in an attribute name as no match.
    const auto uri = QV_TRY(resolve(tag.name, true));
    const auto local = xml::NamespaceScope::local_name(tag.name);
    const Kind parent = open_.empty() ? Kind::other : open_.back().kind;
    Open entry{Kind::other, 0, 0, own};
    if (uri == kRdfNamespace && local == "Description") {
      Description d;
      d.name = tag.name;
      d.start = tag.start;
      d.end = tag.end;
      d.empty = tag.empty;
      d.top_level = parent == Kind::rdf;
      for (const auto& a : tag.attributes) d.attributes.emplace_back(a.raw_name, a.raw_value);
      // open_ does not hold this tag yet, so its ancestors' bindings go in first and its own last;
      // choose_prefix relies on that order to see which binding is innermost.
      for (const Open& o : open_) d.in_scope.insert(d.in_scope.end(), o.bindings.begin(), o.bindings.end());
      d.in_scope.insert(d.in_scope.end(), own.begin(), own.end());
      for (std::size_t i = 0; i < matched.size(); ++i) {
        if (!matched[i]) continue;
        Location l;
        l.attribute = true;
        l.description = descriptions.size();
        l.attribute_index = i;
        locations[*matched[i]].push_back(l);
      }
      entry.kind = Kind::description;
      entry.index = descriptions.size();
      descriptions.push_back(std::move(d));
    } else if (uri == kRdfNamespace && local == "RDF") {
      entry.kind = Kind::rdf;
    } else if (auto target = uri ? find_target(*uri, local) : std::nullopt; target && parent == Kind::description) {
      // Counts as a property only as a direct child of an rdf:Description; the same name deeper in
      // a structure is left alone.
      Location l;
      l.name = tag.name;
      l.start = tag.start;
      l.end = tag.end;
      l.empty = tag.empty;
      l.content_start = l.content_end = tag.end;
      entry.kind = Kind::target;
      entry.index = *target;
      entry.location = locations[*target].size();
      locations[*target].push_back(l);
    }
    // An empty tag has no content to track, so its scope is closed here and it is not put on
    // open_.
    if (tag.empty) scope_.pop();
    else open_.push_back(std::move(entry));
    return {};
  }

  Status on_end(const xml::EndTag& tag) override {
    if (open_.empty()) return fail(std::string(kNkscParsePrefix) + "対応しない終了タグがあります");
    const Open entry = std::move(open_.back());
    open_.pop_back();
    scope_.pop();
    if (entry.kind == Kind::target) {
      Location& l = locations[entry.index][entry.location];
      l.content_end = tag.start;
      l.end = tag.end;
    }
    return {};
  }

 private:
  Result<std::optional<std::string>> resolve(std::string_view name, bool element) const {
    auto uri = scope_.resolve(name, element);
    // No URI is fine for a name without a prefix, which may simply have no namespace; with a colon
    // it means the prefix was not declared.
    if (!uri && name.find(':') != std::string_view::npos)
      return fail(std::string(kNkscParsePrefix) + "unbound prefix in " + std::string(name));
    return uri;
  }
  std::optional<std::size_t> find_target(std::string_view uri, std::string_view local) const {
    for (std::size_t i = 0; i < targets_.size(); ++i)
      if (targets_[i].namespace_uri == uri && targets_[i].local_name == local) return i;
    return std::nullopt;
  }
  std::optional<std::size_t> match(std::string_view name, bool element) const {
    const auto uri = scope_.resolve(name, element);
    return uri ? find_target(*uri, xml::NamespaceScope::local_name(name)) : std::nullopt;
  }

  // Held by reference: the target list must outlive the locator.
  const std::vector<PacketTarget>& targets_;
  xml::NamespaceScope scope_;
  std::vector<Open> open_;
};

struct Edit {
  std::size_t start, end;
  std::string text;
};

// Prefers a usable prefix already in scope, then one this rewrite has declared on the same
// Description, then the preferred one with a number added if taken: with xmp bound to another URI,
// the result is xmp1.
std::string choose_prefix(const Description& d, const PacketTarget& target) {
  for (std::size_t i = d.in_scope.size(); i-- > 0;) {
    const Binding& b = d.in_scope[i];
    if (b.uri != target.namespace_uri || b.prefix.empty()) continue;
    bool rebound = false;
    // A binding is unusable when a deeper one gives the same prefix another URI, since the new
    // child would then land in the wrong namespace.
    for (std::size_t j = i + 1; j < d.in_scope.size(); ++j)
      rebound |= d.in_scope[j].prefix == b.prefix && d.in_scope[j].uri != b.uri;
    if (!rebound) return b.prefix;
  }
  // Lets two new properties share one declaration, such as xmp:Label and xmp:Rating.
  for (const Binding& b : d.declarations)
    if (b.uri == target.namespace_uri) return b.prefix;
  auto used = [&](const std::string& prefix) {
    for (const Binding& b : d.in_scope)
      if (b.prefix == prefix) return true;
    for (const Binding& b : d.declarations)
      if (b.prefix == prefix) return true;
    return false;
  };
  std::string prefix = target.preferred_prefix;
  for (int n = 1; used(prefix); ++n) prefix = target.preferred_prefix + std::to_string(n);
  return prefix;
}

// Without dropped attributes the original tag text is copied minus its closing characters, keeping
// its spacing; otherwise the tag is put together again from the remaining attributes. New children
// follow directly after the start tag, ahead of the existing content.
std::string rebuilt_start_tag(std::string_view packet, const Description& d) {
  std::string out;
  if (!d.dropped.empty()) {
    out = "<" + std::string(d.name);
    for (std::size_t i = 0; i < d.attributes.size(); ++i) {
      if (std::find(d.dropped.begin(), d.dropped.end(), i) != d.dropped.end()) continue;
      const auto& [name, value] = d.attributes[i];
      // The raw value is written back unescaped. One that contains a double quote must have been
      // in single quotes, so it cannot contain a single quote as well.
      const char quote = value.find('"') == std::string_view::npos ? '"' : '\'';
      out += " " + std::string(name) + "=" + quote + std::string(value) + quote;
    }
  } else {
    std::string_view tag = packet.substr(d.start, d.end - d.start);
    tag.remove_suffix(d.empty ? 2 : 1);
    out = std::string(tag);
  }
  for (const Binding& b : d.declarations) out += " xmlns:" + b.prefix + "=\"" + b.uri + "\"";
  std::string indent;
  if (!d.empty) {
    std::size_t i = d.end;
    while (i < packet.size() && is_space(packet[i])) ++i;
    // Copies the line break and indentation found after the start tag, so that new children line
    // up with the old ones; on a one-line packet they are added without spacing.
    if (i > d.end && packet[d.end] == '\n') indent = std::string(packet.substr(d.end, i - d.end));
  }
  std::string children;
  for (const std::string& child : d.children) children += indent + child;
  // A self-closing Description that gains children has to be opened and given its own end tag;
  // otherwise the end tag already in the packet serves.
  if (d.empty) return out + (d.children.empty() ? "/>" : ">" + children + "</" + std::string(d.name) + ">");
  return out + ">" + children;
}

}  // namespace

// The number is also the index into kNames, so "yellow" gives 3 and "Yellow". A label outside
// kLabels leaves number 0 and no name, which later removes both label properties.
NkscRatingLabel nksc_rating_label(std::uint8_t rating, const std::optional<std::string>& label) {
  static const std::pair<const char*, std::uint8_t> kLabels[] = {{"red", 1}, {"yellow", 3}, {"green", 4}, {"blue", 6}, {"purple", 7}};
  static const char* kNames[] = {"", "Red", "Orange", "Yellow", "Green", "Cyan", "Blue", "Purple", "Magenta", "Pink"};
  NkscRatingLabel marks;
  marks.rating = rating;
  if (label)
    for (const auto& [name, number] : kLabels)
      if (*label == name) {
        marks.label_number = number;
        marks.label_name = kNames[number];
      }
  return marks;
}

// The self-closing rdf:Description is needed: without a top-level one, xml_locate_targets refuses
// the packet.
std::string empty_nksc_packet() {
  return std::string("<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>") +
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"" + kRdfNamespace +
         "\"><rdf:Description rdf:about=\"\"/></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
}

Failure nksc_scan_failure(const xml::ScanError& error) {
  const std::string prefix = kNkscParsePrefix;
  switch (error.problem) {
    case xml::Problem::no_root: return fail(prefix + "ルート要素がありません");
    case xml::Problem::unclosed: return fail(prefix + "終了タグがありません");
    case xml::Problem::second_root: return fail(prefix + "ルート要素が複数あります");
    case xml::Problem::text_outside: return fail(prefix + "ルート要素の外に文字列があります");
    case xml::Problem::stray_end_tag: return fail(prefix + "対応しない終了タグがあります");
    // Passed on without the prefix because Locator's own messages already carry it.
    case xml::Problem::handler: return fail(error.detail);
    default: return fail(prefix + error.detail);
  }
}

// A rating of 3 writes xmp:Rating 3 and MicrosoftPhoto:Rating 50. A rating of 0 removes the first
// but writes 0 to the second.
Result<std::string> set_nksc_rating_label(std::string_view packet, const NkscRatingLabel& marks) {
  static const char* kMicrosoftRatings[] = {"0", "1", "25", "50", "75", "99"};
  const bool labelled = marks.label_name.has_value();
  std::vector<PacketTarget> targets = {
      {kPhotoshopNamespace, "Urgency", "photoshop",
       labelled ? std::optional<std::string>(std::to_string(marks.label_number)) : std::nullopt},
      {kXmpNamespace, "Label", "xmp", marks.label_name},
      {kXmpNamespace, "Rating", "xmp",
       marks.rating >= 1 && marks.rating <= 5 ? std::optional<std::string>(std::to_string(marks.rating)) : std::nullopt},
      {kMicrosoftPhotoNamespace, "Rating", "MicrosoftPhoto", std::string(kMicrosoftRatings[std::min<int>(marks.rating, 5)])},
  };
  return xml_locate_targets(packet, targets);
}

Result<std::string> xml_locate_targets(std::string_view packet, const std::vector<PacketTarget>& targets) {
  Locator locator(targets);
  if (auto error = xml::scan(packet, locator)) return nksc_scan_failure(*error);

  // New properties go into the first Description directly under rdf:RDF; nested ones are not
  // considered.
  std::optional<std::size_t> insertion;
  for (std::size_t i = 0; i < locator.descriptions.size() && !insertion; ++i)
    if (locator.descriptions[i].top_level) insertion = i;
  if (!insertion) return fail("NKSCの評価・ラベル情報に rdf:Description がありません");
  Description& into = locator.descriptions[*insertion];

  std::vector<Edit> edits;
  for (std::size_t t = 0; t < targets.size(); ++t) {
    const PacketTarget& target = targets[t];
    const auto& found = locator.locations[t];
    // Attribute and element forms count together, since with two hits it is unclear which one
    // readers use.
    if (found.size() > 1) return fail("NKSCの評価・ラベル情報に " + target.local_name + " が複数あります");
    bool add = target.value.has_value();
    if (found.size() == 1 && !found[0].attribute) {
      const Location& l = found[0];
      add = false;
      if (!target.value) {
        // Takes the whitespace before the element along, so that removal leaves no blank line.
        std::size_t from = l.start;
        while (from > 0 && is_space(packet[from - 1])) --from;
        edits.push_back({from, l.end, ""});
      } else if (!l.empty) {
        edits.push_back({l.content_start, l.content_end, xml::escape(*target.value)});
      } else {
        const std::string name(l.name);
        edits.push_back({l.start, l.end, "<" + name + ">" + xml::escape(*target.value) + "</" + name + ">"});
      }
    } else if (found.size() == 1) {
      // An attribute is not edited in place: it is dropped here, and a new value comes back below
      // as a child element, possibly in another Description.
      locator.descriptions[found[0].description].dropped.push_back(found[0].attribute_index);
    }
    if (add) {
      const std::string prefix = choose_prefix(into, target);
      bool declared = false;
      for (const auto& b : into.in_scope) declared |= b.prefix == prefix && b.uri == target.namespace_uri;
      for (const auto& b : into.declarations) declared |= b.prefix == prefix;
      if (!declared) into.declarations.push_back({prefix, target.namespace_uri});
      const std::string qname = prefix + ":" + target.local_name;
      into.children.push_back("<" + qname + ">" + xml::escape(*target.value) + "</" + qname + ">");
    }
  }
  // All changes to one Description are merged into a single replacement of its start tag, so that
  // no two edits cover the same range.
  for (const Description& d : locator.descriptions)
    if (!d.dropped.empty() || !d.declarations.empty() || !d.children.empty())
      edits.push_back({d.start, d.end, rebuilt_start_tag(packet, d)});

  // Going from the highest offset down keeps the remaining offsets valid: an edit at 400 does not
  // move the text at 100.
  std::sort(edits.begin(), edits.end(),
            [](const Edit& a, const Edit& b) { return a.start != b.start ? a.start > b.start : a.end > b.end; });
  std::string out(packet);
  for (const Edit& e : edits) out.replace(e.start, e.end - e.start, e.text);
  return out;
}

}  // namespace quorvel::nikon
