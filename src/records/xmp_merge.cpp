#include "records/xmp_merge.h"

#include <set>

#include <exiv2/error.hpp>
#include <exiv2/xmp_exiv2.hpp>

#include "core/exiv2_library.h"
#include "records/jpeg_segments.h"

namespace quorvel::records {

Result<std::string> packet_merged_with(const std::vector<std::string_view>& existing, const std::string& ours,
                                       const XmpMergeTexts& texts) {
  if (existing.empty()) return ours;
  prepare_exiv2();
  try {
    Exiv2::XmpData own;
    if (Exiv2::XmpParser::decode(own, ours) != 0) return fail(texts.unwritable);
    std::set<std::string> own_keys;
    for (const auto& datum : own) own_keys.insert(datum.key());

    // A property given in several segments keeps its first value.
    Exiv2::XmpData merged;
    bool foreign = false;
    for (std::string_view packet : existing) {
      Exiv2::XmpData decoded;
      if (Exiv2::XmpParser::decode(decoded, std::string(packet)) != 0) return fail(texts.unreadable);
      for (const auto& datum : decoded) {
        if (merged.findKey(Exiv2::XmpKey(datum.key())) != merged.end()) continue;
        merged.add(datum);
        foreign = foreign || !own_keys.contains(datum.key());
      }
    }
    if (!foreign) return ours;

    for (const auto& datum : own) {
      auto found = merged.findKey(Exiv2::XmpKey(datum.key()));
      if (found != merged.end()) merged.erase(found);
      merged.add(datum);
    }
    // The toolkit's usual padding leaves room for later edits in place; a packet
    // that only fits without it is written without.
    std::string packet;
    if (Exiv2::XmpParser::encode(packet, merged) != 0) return fail(texts.unwritable);
    if (jpeg::kXmpIdentifier.size() + packet.size() > jpeg::kMaxSegmentContents &&
        Exiv2::XmpParser::encode(packet, merged, Exiv2::XmpParser::useCompactFormat, 1) != 0)
      return fail(texts.unwritable);
    return packet;
  } catch (...) {
    return fail(texts.unreadable);
  }
}

}  // namespace quorvel::records
