#pragma once
// The XMP export: hands the marks and develop values of a batch of images to
// other photo software. A RAW image gets "<stem>.xmp" in the output folder,
// another non-JPEG image "<file name>.xmp" there, and a JPEG gets the packet
// embedded in its own file (pixels untouched; the XMP of other programs kept,
// with our properties set to the record's values). Every target is planned and
// checked before the first byte is written; an existing .xmp file is never
// replaced.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "records/sidecar.h"

namespace quorvel::records {

inline constexpr const char* kXmpImageMissing = "画像が存在しません: ";
inline constexpr const char* kXmpOutputFolderMissing = "出力先フォルダが存在しません";
inline constexpr const char* kXmpOutputFolderRelative = "出力先フォルダには絶対パスが必要です";
inline constexpr const char* kXmpImageNameMissing = "画像名がありません";
inline constexpr const char* kXmpTargetExists = "同名の出力ファイルがあります。別の出力先を選択してください: ";
inline constexpr const char* kXmpSegmentTooLarge = "XMPがJPEGのAPP1セグメント上限を超えています";
inline constexpr const char* kXmpWrittenSoFar = " 件出力済み。";
inline constexpr const char* kXmpJpegXmpUnreadable = "JPEGのXMPを解析できないため書き出せません";
inline constexpr const char* kXmpJpegXmpUnwritable = "XMPを作成できないためJPEGに書き出せません";

// The program's own namespace, bound to the prefix "qv" in every packet.
inline constexpr const char* kQuorvelXmpNamespace = "https://quorvel.dev/ns/1.0/";

struct XmpExportItem {
  std::string image_path;
  std::optional<Sidecar> data;  // none: the record stored for the image
};

// An item of the command argument: {imagePath, data} or [imagePath, data].
Result<XmpExportItem> xmp_export_item_from_value(const Json& value);

// The twelve-line packet for a normalised record.
std::string xmp_export_packet(const Sidecar& normalised_record);

// The number of images written, which on success is the number of items.
Result<std::uint64_t> export_xmp_files(const std::vector<XmpExportItem>& items, const std::string& output_dir);

}  // namespace quorvel::records
