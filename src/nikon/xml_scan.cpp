/*
 * Reads XML with expat and reports each tag by its byte range in the caller's text, so that
 * editors can splice there. scan opens the library, feeds it the whole text in one call, and
 * Scanner turns the parser's events into Tag and EndTag for the handler, stopping at its first
 * failure. The parser itself does no namespace processing; NamespaceScope does that from the raw
 * declarations a handler pushes. decode_references and escape convert single values between their
 * written and their plain form.
 */
#include "nikon/xml_scan.h"

#include <expat.h>

#include <cstdint>
#include <memory>

#include "core/opened_library.h"

namespace quorvel::nikon::xml {
namespace {

constexpr const char* kExpatLibrary = "libexpat.so.1";

// Opened on the first document read, not linked: most commands read none.
#define QV_EXPAT_FUNCTIONS(F)                                                                                   \
  F(XML_ErrorString) F(XML_GetCurrentByteCount) F(XML_GetCurrentByteIndex) F(XML_GetCurrentColumnNumber)        \
  F(XML_GetCurrentLineNumber) F(XML_GetErrorCode) F(XML_Parse) F(XML_ParserCreate) F(XML_ParserFree)            \
  F(XML_SetElementHandler) F(XML_SetUserData) F(XML_StopParser)
QV_LIBRARY_TABLE(ExpatLibrary, QV_EXPAT_FUNCTIONS);

// Filled once, before the first call through it (`scan` opens it first).
ExpatLibrary g_expat;

Status open_expat_library() {
  return open_library_once(g_expat, kExpatLibrary);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The raw attributes of a start tag that the reader has already accepted as
// well-formed, so the walk needs no checks of its own.
std::vector<std::pair<std::string_view, std::string_view>> raw_attributes(std::string_view tag) {
  // The views point into tag, and so into the scanned text.
  std::vector<std::pair<std::string_view, std::string_view>> out;
  std::size_t i = 1;
  while (i < tag.size() && !is_space(tag[i]) && tag[i] != '>' && tag[i] != '/') ++i;
  while (i < tag.size()) {
    while (i < tag.size() && is_space(tag[i])) ++i;
    if (i >= tag.size() || tag[i] == '>' || tag[i] == '/') break;
    const std::size_t name_start = i;
    while (i < tag.size() && tag[i] != '=' && !is_space(tag[i])) ++i;
    const std::string_view name = tag.substr(name_start, i - name_start);
    while (i < tag.size() && (is_space(tag[i]) || tag[i] == '=')) ++i;
    if (i >= tag.size()) break;
    // Only the quote that opened the value ends it, so the apostrophe in a="it's" is kept.
    const char quote = tag[i++];
    const std::size_t value_start = i;
    while (i < tag.size() && tag[i] != quote) ++i;
    out.emplace_back(name, tag.substr(value_start, i - value_start));
    ++i;
  }
  return out;
}

// The state of one scan, handed to the C callbacks as user data. depth counts open elements,
// leaving out empty-element tags, and failure holds the handler's first error.
struct Scanner {
  std::string_view text;
  Handler* handler = nullptr;
  XML_Parser parser = nullptr;
  int depth = 0;
  bool root_seen = false;
  std::optional<ScanError> failure;

  // Expat counts bytes from the start of its input. That equals an offset into text only because
  // scan passes the whole text in a single call.
  std::size_t offset() const { return static_cast<std::size_t>(g_expat.XML_GetCurrentByteIndex(parser)); }
  std::size_t length() const { return static_cast<std::size_t>(g_expat.XML_GetCurrentByteCount(parser)); }

  void stop(Failure f) {
    // Stored on our side because expat would report only that parsing was aborted. It may still
    // deliver a callback after the stop, such as the end of an empty element, so both callbacks
    // check failure first.
    failure = ScanError{Problem::handler, std::move(f.message)};
    g_expat.XML_StopParser(parser, XML_FALSE);
  }

  static void on_start(void* self_ptr, const XML_Char* name, const XML_Char** atts) {
    auto& self = *static_cast<Scanner*>(self_ptr);
    if (self.failure) return;
    Tag tag;
    tag.start = self.offset();
    tag.end = tag.start + self.length();
    const std::string_view raw = self.text.substr(tag.start, tag.end - tag.start);
    // Taken from the text rather than from name, whose storage belongs to the parser; the +1 skips
    // "<". The lengths agree because names arrive with their prefix as written.
    tag.name = raw.substr(1, std::string_view(name).size());
    tag.empty = raw.size() >= 2 && raw.substr(raw.size() - 2) == "/>";
    const auto raws = raw_attributes(raw);
    std::size_t i = 0;
    // Expat lists the written attributes first and in their order, so the index pairs both lists.
    // Attributes defaulted by a DTD follow, and their raw parts stay empty.
    for (const XML_Char** a = atts; a && a[0]; a += 2, ++i) {
      Attribute attribute;
      if (i < raws.size()) {
        attribute.raw_name = raws[i].first;
        attribute.raw_value = raws[i].second;
      }
      attribute.value = a[1];
      tag.attributes.push_back(std::move(attribute));
    }
    self.root_seen = true;
    if (!tag.empty) ++self.depth;
    if (auto status = self.handler->on_start(tag); !status) self.stop(std::move(status).failure());
  }

  static void on_end(void* self_ptr, const XML_Char* name) {
    auto& self = *static_cast<Scanner*>(self_ptr);
    if (self.failure) return;
    const std::size_t count = self.length();
    if (count == 0) return;  // the end of an empty-element tag, reported with its start
    --self.depth;
    EndTag tag;
    tag.start = self.offset();
    tag.end = tag.start + count;
    // Skips "</"; blanks between the name and ">" are left out by taking only the name's length.
    tag.name = self.text.substr(tag.start + 2, std::string_view(name).size());
    if (auto status = self.handler->on_end(tag); !status) self.stop(std::move(status).failure());
  }

  // Derives the problem from the text at the error position, as expat's code alone does not tell
  // these cases apart. In "<a/><b/>" the error is at offset 4 with depth 0 and a root seen, so
  // "<b/>" is a second root; in "<a></a>x" the "x" is text outside.
  ScanError classify(XML_Error code) const {
    const std::size_t at = offset();
    if (code == XML_ERROR_NO_ELEMENTS) return {root_seen ? Problem::unclosed : Problem::no_root, {}};
    if (depth == 0 && at < text.size()) {
      const std::string_view rest = text.substr(at);
      if (rest.starts_with("</")) return {root_seen ? Problem::stray_end_tag : Problem::malformed, describe(code)};
      if (rest.starts_with("<![CDATA[")) return {Problem::text_outside, {}};
      if (rest.starts_with("<") && rest.size() > 1 && rest[1] != '!' && rest[1] != '?')
        return {root_seen ? Problem::second_root : Problem::malformed, describe(code)};
      if (!rest.starts_with("<")) return {Problem::text_outside, {}};
    }
    return {Problem::malformed, describe(code)};
  }

  std::string describe(XML_Error code) const {
    // Expat counts lines from 1 but columns from 0, hence the +1 on the column only.
    return std::string(g_expat.XML_ErrorString(code)) + " at line " +
           std::to_string(g_expat.XML_GetCurrentLineNumber(parser)) + ", column " +
           std::to_string(g_expat.XML_GetCurrentColumnNumber(parser) + 1);
  }
};

}  // namespace

std::optional<ScanError> scan(std::string_view text, Handler& handler) {
  // Must come before any use of g_expat, whose function pointers are not filled until then.
  if (Status opened = open_expat_library(); !opened) return ScanError{Problem::handler, opened.error()};
  std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(g_expat.XML_ParserFree)> parser(
      g_expat.XML_ParserCreate("UTF-8"), g_expat.XML_ParserFree);
  if (!parser) return ScanError{Problem::malformed, "out of memory"};
  Scanner scanner;
  scanner.text = text;
  scanner.handler = &handler;
  scanner.parser = parser.get();
  g_expat.XML_SetUserData(parser.get(), &scanner);
  g_expat.XML_SetElementHandler(parser.get(), &Scanner::on_start, &Scanner::on_end);
  const auto status = g_expat.XML_Parse(parser.get(), text.data(), static_cast<int>(text.size()), XML_TRUE);
  // Checked before the status: a handler's stop also makes XML_Parse fail, and classify would
  // report it as a fault in the document.
  if (scanner.failure) return scanner.failure;
  if (status != XML_STATUS_OK) return scanner.classify(g_expat.XML_GetErrorCode(parser.get()));
  return std::nullopt;
}

namespace {

// Expects a code point decode_references has already checked. U+00E9 takes the two-byte branch and
// becomes C3 A9.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

// Works in a single pass, so text produced by a reference is not read again: "&amp;lt;" gives
// "&lt;", not "<". Entities declared by the document itself are errors here.
Result<std::string> decode_references(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    if (raw[i] != '&') {
      out += raw[i++];
      continue;
    }
    const std::size_t semi = raw.find(';', i);
    if (semi == std::string_view::npos) return fail("unterminated reference");
    const std::string_view name = raw.substr(i + 1, semi - i - 1);
    if (name == "amp") out += '&';
    else if (name == "lt") out += '<';
    else if (name == "gt") out += '>';
    else if (name == "quot") out += '"';
    else if (name == "apos") out += '\'';
    else if (name.size() >= 2 && name[0] == '#') {
      const bool hex = name[1] == 'x';
      const std::string_view digits = name.substr(hex ? 2 : 1);
      if (digits.empty()) return fail("invalid character reference &" + std::string(name) + ";");
      std::uint32_t cp = 0;
      for (char c : digits) {
        int d = c >= '0' && c <= '9' ? c - '0' : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        // Testing cp before the multiplication keeps it from overflowing: at most 0x10FFFF * 16 +
        // 15 is reached, which fits 32 bits, and the next digit or the check after the loop
        // refuses it.
        if (d < 0 || cp > 0x10FFFF) return fail("invalid character reference &" + std::string(name) + ";");
        cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
      }
      // Zero and the surrogate range are not XML characters, even when written as a reference.
      if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return fail("invalid character reference &" + std::string(name) + ";");
      append_utf8(out, cp);
    } else {
      return fail("unknown entity &" + std::string(name) + ";");
    }
    i = semi + 1;
  }
  return out;
}

// Escapes both quotes, so the result fits an attribute value in either style. Pass plain text
// only: "&amp;" would become "&amp;amp;".
std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

void NamespaceScope::push(const std::vector<Attribute>& attributes) {
  std::vector<Binding> frame;
  for (const Attribute& a : attributes) {
    if (a.raw_name == "xmlns") frame.push_back({"", a.value});
    else if (a.raw_name.starts_with("xmlns:")) frame.push_back({std::string(a.raw_name.substr(6)), a.value});
  }
  // Pushed even when it has no declarations, so that each push is matched by one pop. For an
  // empty-element tag the caller must pop by itself, as scan sends no on_end for it.
  frames_.push_back(std::move(frame));
}

void NamespaceScope::pop() {
  if (!frames_.empty()) frames_.pop_back();
}

std::optional<std::string> NamespaceScope::resolve(std::string_view qualified, bool element) const {
  const std::size_t colon = qualified.find(':');
  const std::string_view prefix = colon == std::string_view::npos ? std::string_view() : qualified.substr(0, colon);
  // The default namespace does not apply to attributes, so an attribute without a prefix has no
  // namespace.
  if (prefix.empty() && !element) return std::nullopt;
  if (prefix == "xml") return std::string("http://www.w3.org/XML/1998/namespace");
  // Innermost frame first, so an inner declaration hides an outer one. An empty URI ends the
  // search with none: below xmlns="" an unprefixed element has no namespace, whatever its
  // ancestors declare. An undeclared prefix gives the same answer.
  for (auto frame = frames_.rbegin(); frame != frames_.rend(); ++frame)
    for (auto b = frame->rbegin(); b != frame->rend(); ++b)
      if (b->prefix == prefix) return b->uri.empty() ? std::nullopt : std::optional<std::string>(b->uri);
  return std::nullopt;
}

std::string_view NamespaceScope::local_name(std::string_view qualified) {
  const std::size_t colon = qualified.find(':');
  return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

}  // namespace quorvel::nikon::xml
