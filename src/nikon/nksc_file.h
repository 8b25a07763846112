#pragma once
// The NKSC file beside an image (NKSC_PARAM/<file name>.nksc): its inner
// rating packet found, decoded and replaced in place, the text of a new file,
// and a safe store: no write for equal content, one backup of every previous
// content in the data folder, and no replacement when the file changed since
// it was read.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/result.h"
#include "nikon/nksc_packet.h"

namespace quorvel::nikon {

inline constexpr const char* kNkscFolderName = "NKSC_PARAM";
inline constexpr const char* kNkscBackupFolderName = "nksc-backups";
inline constexpr const char* kNkscChanged =
    "読み取り後にNKSCが変更されました。NX Studioでの保存を確認してから再実行してください";

// None: there is no file.
using NkscContent = std::optional<std::string>;

Result<NkscContent> read_nksc_text(const std::string& path);

using PacketLocation = std::pair<std::size_t, std::size_t>;  // the value text
Result<PacketLocation> locate_packet(std::string_view nksc);
Result<std::string> decode_packet(std::string_view nksc, PacketLocation location);
std::string encode_packet_lines(std::string_view packet);
std::string splice_packet(std::string_view nksc, PacketLocation location, std::string_view lines);
std::string new_nksc_text(std::string_view lines);

// The NKSC text with the new rating and label: the existing file's, or a new one.
Result<std::string> nksc_text_with_marks(const NkscContent& existing, const NkscRatingLabel& marks);

// "<folder>/.<name>.quorvel-tmp" beside `target`.
std::string nksc_temp_path(const std::string& target);

// Expected content at the target: no check, or exactly this (no file included).
using Expectation = std::variant<std::monostate, NkscContent>;
// `keep_attributes_of`: the file whose permission bits and owner the written
// file takes (the NKSC file it replaces, or the one a backup is taken of);
// empty or missing: a new file's defaults.
Status write_nksc_checked(const std::string& target, const std::string& temporary, std::string_view bytes,
                          const Expectation& expected, const std::string& keep_attributes_of = {});

Status store_nksc(const std::string& image_path, const std::string& nksc_path, const NkscContent& previous,
                  const std::string& final_text);

}  // namespace quorvel::nikon
