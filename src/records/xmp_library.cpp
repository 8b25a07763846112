// Our XMP merged with a file's own through the metadata library's XMP side, in
// the library's module (core/exiv2_library.h); the records reach it through
// xmp_library.h.

#include "records/xmp_library.h"

#include <set>

#include <exiv2/error.hpp>
#include <exiv2/properties.hpp>
#include <exiv2/xmp_exiv2.hpp>

#include "container/containers.h"
#include "core/exiv2_library.h"
#include "records/xmp_export.h"

namespace quorvel::records {

using pipeline::kMaxSegmentContents;
using pipeline::kXmpSignature;

namespace {

const Exiv2::Xmpdatum* find_datum(const Exiv2::XmpData& data, const std::string& key) {
  auto found = data.findKey(Exiv2::XmpKey(key));
  return found == data.end() ? nullptr : &*found;
}

// The export's record in the merged XMP with the rating and label that our
// packet sets. A record that cannot be read is left as it is.
void carry_marks_into_exported_record(const Exiv2::XmpData& own, Exiv2::XmpData& merged,
                                      RecordWithMarks with_marks) {
  // Without a prefix for our namespace no packet read holds a record.
  const std::string prefix = Exiv2::XmpProperties::prefix(kQuorvelXmpNamespace);
  if (prefix.empty()) return;
  const std::string edits_key = "Xmp." + prefix + ".Edits";
  if (find_datum(own, edits_key)) return;  // ours is an export's packet and brings its own record
  auto edits = merged.findKey(Exiv2::XmpKey(edits_key));
  const Exiv2::Xmpdatum* rating = find_datum(own, "Xmp.xmp.Rating");
  const Exiv2::Xmpdatum* label = find_datum(own, "Xmp.xmp.Label");
  if (edits == merged.end() || !rating) return;
  if (auto record = with_marks(edits->toString(), rating->toLong(), label ? label->toString() : ""))
    edits->setValue(*record);
}

}  // namespace

}  // namespace quorvel::records

quorvel::Result<std::string> quorvel_merge_xmp_packets(const std::vector<std::string_view>& existing,
                                                       const std::string& ours,
                                                       const quorvel::records::XmpMergeTexts& texts,
                                                       quorvel::records::RecordWithMarks with_marks) {
  using namespace quorvel;
  using namespace quorvel::records;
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
    carry_marks_into_exported_record(own, merged, with_marks);
    // The toolkit's usual padding leaves room for later edits in place; a packet
    // that only fits without it is written without.
    std::string packet;
    if (Exiv2::XmpParser::encode(packet, merged) != 0) return fail(texts.unwritable);
    if (kXmpSignature.size() + packet.size() > kMaxSegmentContents &&
        Exiv2::XmpParser::encode(packet, merged, Exiv2::XmpParser::useCompactFormat, 1) != 0)
      return fail(texts.unwritable);
    return packet;
  } catch (...) {
    return fail(texts.unreadable);
  }
}

