#pragma once
// One pass over an XML document that reports every start, empty-element and
// end tag with its byte range, its name as written and its attributes both raw
// (as they stand in the text, for rebuilding a tag) and decoded. The NKSC
// editors splice text at these offsets and never re-serialise a document.
// Namespace prefixes are resolved by `NamespaceScope` over the raw declarations.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace quorvel::nikon::xml {

struct Attribute {
  std::string_view raw_name;
  std::string_view raw_value;  // between the quotes, references not resolved
  std::string value;           // references resolved
};

struct Tag {
  std::string_view name;  // as written, prefix included
  std::size_t start = 0;  // offset of "<"
  std::size_t end = 0;    // offset just after ">"
  bool empty = false;     // written as "<name .../>"
  std::vector<Attribute> attributes;
};

struct EndTag {
  std::string_view name;
  std::size_t start = 0;
  std::size_t end = 0;
};

// What the reader found wrong, so each document kind can word it its own way.
enum class Problem {
  none,
  no_root,        // input ended before any element
  unclosed,       // input ended inside an element
  second_root,    // an element after the root
  text_outside,   // text, a CDATA section or a reference outside the root
  stray_end_tag,  // an end tag with nothing open
  malformed,      // anything else the reader refuses; see `detail`
  handler,        // a handler failed, or the reader could not be opened; see `detail`
};

struct ScanError {
  Problem problem = Problem::none;
  std::string detail;
};

class Handler {
 public:
  virtual ~Handler() = default;
  // An empty-element tag is reported once, by on_start with `empty` set.
  virtual Status on_start(const Tag& tag) = 0;
  virtual Status on_end(const EndTag& tag) = 0;
};

// Runs the whole document through `handler`; none when it is well-formed and
// every handler call succeeded.
std::optional<ScanError> scan(std::string_view text, Handler& handler);

// Resolves the five predefined entities and character references.
Result<std::string> decode_references(std::string_view raw);

// The escaping of element content and attribute values written by the editors.
std::string escape(std::string_view text);

// Prefix bindings of the open elements, innermost last.
class NamespaceScope {
 public:
  // Opens an element's scope with its declarations ("xmlns" and "xmlns:p").
  void push(const std::vector<Attribute>& attributes);
  void pop();
  // The URI of a qualified name; `element` names use the default namespace.
  std::optional<std::string> resolve(std::string_view qualified, bool element) const;
  static std::string_view local_name(std::string_view qualified);

 private:
  struct Binding {
    std::string prefix;  // "" for the default namespace
    std::string uri;
  };
  std::vector<std::vector<Binding>> frames_;
};

}  // namespace quorvel::nikon::xml
