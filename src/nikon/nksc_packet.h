#pragma once
// The rating and colour label in an NKSC file's inner XMP packet, and the
// in-place rewrite of named XMP properties that sets them: the packet is
// scanned once and changed only where a property is, or in the start tag of
// the rdf:Description that receives new ones.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "nikon/xml_scan.h"

namespace quorvel::nikon {

inline constexpr const char* kNkscParsePrefix = "NKSCのXMLを解析できません: ";

inline constexpr const char* kRdfNamespace = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
inline constexpr const char* kSidecarNamespace = "http://ns.nikon.com/sdc/1.0/";
inline constexpr const char* kAsteroidNamespace = "http://ns.nikon.com/asteroid/1.0/";
inline constexpr const char* kAsteroidTypesNamespace = "http://ns.nikon.com/asteroid/Types/1.0/";
inline constexpr const char* kNineNamespace = "http://ns.nikon.com/nine/1.0/";
inline constexpr const char* kPhotoshopNamespace = "http://ns.adobe.com/photoshop/1.0/";
inline constexpr const char* kXmpNamespace = "http://ns.adobe.com/xap/1.0/";
inline constexpr const char* kMicrosoftPhotoNamespace = "http://ns.microsoft.com/photo/1.0/";

struct NkscRatingLabel {
  std::uint8_t label_number = 0;
  std::optional<std::string> label_name;
  std::uint8_t rating = 0;
};

// From the sidecar record's rating and label ("red", "yellow", ...).
NkscRatingLabel nksc_rating_label(std::uint8_t rating, const std::optional<std::string>& label);

struct PacketTarget {
  std::string namespace_uri;
  std::string local_name;
  std::string preferred_prefix;
  std::optional<std::string> value;  // none removes the property
};

// The packet of a new NKSC file, before any property is set.
std::string empty_nksc_packet();

Result<std::string> set_nksc_rating_label(std::string_view packet, const NkscRatingLabel& marks);
Result<std::string> xml_locate_targets(std::string_view packet, const std::vector<PacketTarget>& targets);

// The document-level and reader problems of an NKSC document, worded behind
// the parse prefix.
Failure nksc_scan_failure(const xml::ScanError& error);

}  // namespace quorvel::nikon
