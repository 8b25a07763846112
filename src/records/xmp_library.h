#pragma once
// The door between the edit records and the XMP side of the metadata library,
// which the records use only to merge our XMP with a file's own. The merge
// sits in the library's module (core/exiv2_library.h), opened on the first
// merge.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/exiv2_library.h"
#include "core/opened_library.h"
#include "core/result.h"
#include "records/xmp_merge.h"

namespace quorvel::records {

// The text of an XMP export's record (qv:Edits) with the rating and label of
// our packet in it; none leaves the record as it is (one that cannot be read).
using RecordWithMarks = std::optional<std::string> (*)(const std::string& record, long rating,
                                                       const std::string& label);

}  // namespace quorvel::records

// The entry, which the module alone defines and exports: the merge of
// packet_merged_with (xmp_merge.h) for a file that holds XMP packets, with
// the export's record rewritten through `with_marks`.
extern "C" __attribute__((visibility("default"))) quorvel::Result<std::string> quorvel_merge_xmp_packets(
    const std::vector<std::string_view>& existing, const std::string& ours,
    const quorvel::records::XmpMergeTexts& texts, quorvel::records::RecordWithMarks with_marks);

#define QV_XMP_MODULE_FUNCTIONS(F) F(quorvel_merge_xmp_packets)
namespace quorvel::records {
QV_LIBRARY_TABLE(XmpModule, QV_XMP_MODULE_FUNCTIONS);
}  // namespace quorvel::records
