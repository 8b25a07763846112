/*
 * Reads, edits and replaces NKSC files, whose rating and label sit in a Base64 packet inside an
 * outer XML document. The packet is located by byte offsets, decoded, changed and spliced back, so
 * the text around it stays as it was; without a file, a whole document is built from a template.
 * Storing backs up the previous content, writes a temporary file and renames it over the target.
 * The content read at the start has to be handed to the store step, which refuses to replace a
 * file that has changed since.
 */
#include "nikon/nksc_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/atomic_file.h"
#include "core/file_ops.h"
#include "core/json.h"
#include "core/os_error.h"
#include "core/paths.h"
#include "core/sha256.h"
#include "core/siphash.h"
#include "nikon/base64.h"
#include "records/sidecar_store.h"
#include "shell/data_dir.h"

namespace quorvel::nikon {
namespace {

constexpr const char* kNoPacket = "NKSCに評価・ラベルの格納先（XMLPackets）がありません";
constexpr const char* kManyPackets = "NKSCに評価・ラベルの格納先が複数あります";
constexpr const char* kBadPacket = "NKSCの評価・ラベル情報を読み込めません: ";
constexpr const char* kBackupFailed = "NKSCのバックアップに失敗したため更新しません: ";

// Records the byte range between the tags of an rdf:value that is a direct child of XMLPackets.
// open_ has one mark for each open element, and its last entry tells whether the parent is
// XMLPackets. packets counts the empty form too, so the caller can reject a file with two of them
// even if one holds no value.
class PacketFinder : public xml::Handler {
 public:
  enum class Mark { packets, value, other };
  int packets = 0;
  std::optional<std::size_t> content_start, content_end;

  Status on_start(const xml::Tag& tag) override {
    scope_.push(tag.attributes);
    const auto uri = scope_.resolve(tag.name, true);
    const auto local = xml::NamespaceScope::local_name(tag.name);
    const bool is_packets = uri == kAsteroidNamespace && local == "XMLPackets";
    // An empty element gets no end event, so nothing is left open for it. An empty rdf:value
    // therefore sets no range and the packet counts as absent.
    if (tag.empty) {
      scope_.pop();
      if (is_packets) ++packets;
      return {};
    }
    Mark mark = Mark::other;
    if (is_packets) {
      ++packets;
      mark = Mark::packets;
    } else if (uri == kRdfNamespace && local == "value" && !open_.empty() && open_.back() == Mark::packets) {
      // The range runs from the end of the start tag to the start of the end tag. A second value
      // would leave it unclear which one to update, so it fails.
      if (content_start) return fail(kManyPackets);
      content_start = tag.end;
      mark = Mark::value;
    }
    open_.push_back(mark);
    return {};
  }
  Status on_end(const xml::EndTag& tag) override {
    if (open_.empty()) return {};
    if (open_.back() == Mark::value) content_end = tag.start;
    open_.pop_back();
    scope_.pop();
    return {};
  }

 private:
  xml::NamespaceScope scope_;
  std::vector<Mark> open_;
};

// Unicode White_Space, which the packet lines may carry between symbols.
std::size_t white_space_length(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  auto at = [&](std::string_view seq) { return s.substr(i, seq.size()) == seq; };
  if (at("\xC2\x85") || at("\xC2\xA0")) return 2;
  if (at("\xE1\x9A\x80") || at("\xE2\x80\xA8") || at("\xE2\x80\xA9") || at("\xE2\x80\xAF") || at("\xE2\x81\x9F") ||
      at("\xE3\x80\x80"))
    return 3;
  // Covers U+2000 to U+200A, encoded as E2 80 80 to E2 80 8A. The length test keeps a sequence cut
  // off at the end of the text from being read past it.
  if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
      static_cast<unsigned char>(s[i + 2]) >= 0x80 && static_cast<unsigned char>(s[i + 2]) <= 0x8A)
    return 3;
  return 0;
}

// The name includes the first 16 hex digits of the content's hash, so different contents of one
// file get separate backups and a backup already there under that name ends the work early. The
// monostate passed below turns off the comparison with earlier content.
Status backup_previous(const std::string& image_path, const std::string& nksc_path, std::string_view previous) {
  auto data_dir = shell::folder_data_dir(records::photo_folder_of(image_path));
  if (!data_dir) return fail(kBackupFailed + data_dir.error());
  const std::string folder = paths::join(*data_dir, kNkscBackupFolderName);
  if (auto made = fs::create_dirs(folder); !made) return fail(kBackupFailed + made.error());
  const auto digest = sha256_hex(previous);
  if (!digest) return fail(kBackupFailed + digest.error());
  const std::string name = std::string(*paths::file_name(image_path)) + ".nksc." + digest->substr(0, 16) + ".bak";
  const std::string backup = paths::join(folder, name);
  struct stat st;
  if (::lstat(backup.c_str(), &st) == 0) return {};
  // The backup is as private as the file it keeps.
  if (auto written = write_nksc_checked(backup, nksc_temp_path(backup), previous, std::monostate{}, nksc_path);
      !written)
    return fail(kBackupFailed + written.error());
  return {};
}

}  // namespace

Result<NkscContent> read_nksc_text(const std::string& path) {
  auto bytes = fs::read_file(path);
  if (bytes) return NkscContent(std::move(*bytes));
  struct stat st;
  // Only a path that does not exist gives an empty result. lstat does not follow links, so a
  // dangling link is reported as an error and not taken for a missing file.
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return NkscContent();
  return fail(path + ": " + bytes.error());
}

Result<PacketLocation> locate_packet(std::string_view nksc) {
  PacketFinder finder;
  if (auto error = xml::scan(nksc, finder)) return nksc_scan_failure(*error);
  // Checked before the range, so that two packet elements are reported as such even when neither
  // holds a value.
  if (finder.packets >= 2) return fail(kManyPackets);
  if (!finder.content_start || !finder.content_end) return fail(kNoPacket);
  return PacketLocation{*finder.content_start, *finder.content_end};
}

Result<std::string> decode_packet(std::string_view nksc, PacketLocation location) {
  // References come first: the line breaks are written as &#xA; and turn into white space only
  // once decoded. The loop below then drops all white space, leaving plain Base64 symbols.
  auto text = xml::decode_references(nksc.substr(location.first, location.second - location.first));
  if (!text) return fail(kNkscParsePrefix + text.error());
  std::string symbols;
  for (std::size_t i = 0; i < text->size();) {
    const std::size_t space = white_space_length(*text, i);
    if (space > 0) {
      i += space;
    } else {
      symbols += (*text)[i++];
    }
  }
  auto bytes = base64_decode(symbols);
  if (!bytes) return fail(kBadPacket + bytes.error());
  if (!is_valid_utf8(*bytes)) return fail(std::string(kBadPacket) + "invalid UTF-8");
  return std::move(*bytes);
}

// Splits the Base64 text into lines of 76 symbols with a reference between them and none after the
// last. A packet of 114 bytes gives 152 symbols, so two full lines and one separator; an empty
// packet gives an empty string.
std::string encode_packet_lines(std::string_view packet) {
  const std::string encoded = base64_encode(packet);
  std::string out;
  for (std::size_t i = 0; i < encoded.size(); i += 76) {
    if (i > 0) out += "&#xA;";
    out += encoded.substr(i, 76);
  }
  return out;
}

// The offsets must come from this same text, as they are byte positions and are not checked
// against its tags.
std::string splice_packet(std::string_view nksc, PacketLocation location, std::string_view lines) {
  std::string out(nksc.substr(0, location.first));
  out += lines;
  out += nksc.substr(location.second);
  return out;
}

// The lines go in unescaped, which suits the output of encode_packet_lines. rdf:value has to stay
// directly under XMLPackets, and both namespaces must match the constants, or locate_packet will
// not find the packet on the next export.
std::string new_nksc_text(std::string_view lines) {
  std::string out;
  out += "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n";
  out += "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"XMP Core 5.5.0\">\n";
  out += std::string("   <rdf:RDF xmlns:rdf=\"") + kRdfNamespace + "\">\n";
  out += "      <rdf:Description rdf:about=\"core-sidear-tags/1.0\"\n";
  out += std::string("            xmlns:sdc=\"") + kSidecarNamespace + "\"\n";
  out += std::string("            xmlns:ast=\"") + kAsteroidNamespace + "\"\n";
  out += std::string("            xmlns:astype=\"") + kAsteroidTypesNamespace + "\">\n";
  out += "         <sdc:about>nikon sidecar/1.0</sdc:about>\n";
  out += "         <sdc:version>1.1.0</sdc:version>\n";
  out += "         <ast:about>core-asteroid-tags</ast:about>\n";
  out += "         <ast:version>11.0.0.3000</ast:version>\n";
  out += "         <ast:XMLPackets rdf:parseType=\"Resource\">\n";
  out += "            <rdf:value>" + std::string(lines) + "</rdf:value>\n";
  out += "            <astype:Type>Binary</astype:Type>\n";
  out += "         </ast:XMLPackets>\n";
  out += "      </rdf:Description>\n";
  out += "   </rdf:RDF>\n";
  out += "</x:xmpmeta>\n";
  out += "<?xpacket end=\"w\"?>\n";
  return out;
}

Result<std::string> nksc_text_with_marks(const NkscContent& existing, const NkscRatingLabel& marks) {
  if (!existing) {
    const std::string packet = QV_TRY(set_nksc_rating_label(empty_nksc_packet(), marks));
    return new_nksc_text(encode_packet_lines(packet));
  }
  if (!is_valid_utf8(*existing)) return fail("NKSCがUTF-8ではありません");
  const PacketLocation location = QV_TRY(locate_packet(*existing));
  const std::string packet = QV_TRY(decode_packet(*existing, location));
  const std::string updated = QV_TRY(set_nksc_rating_label(packet, marks));
  return splice_packet(*existing, location, encode_packet_lines(updated));
}

// The temporary file shares the target's folder, so the rename stays within one file system and
// replaces the target in one step. /p/A.nksc gives /p/.A.nksc.quorvel-tmp.
std::string nksc_temp_path(const std::string& target) {
  const auto folder = paths::parent(target);
  const auto name = paths::file_name(target);
  const std::string temporary = "." + std::string(name.value_or("")) + ".quorvel-tmp";
  return folder ? paths::join(*folder, temporary) : temporary;
}

// Each failure goes through failed, which removes the temporary file, so the target is either
// replaced as a whole or left alone. An empty keep_attributes_of, or one that cannot be read,
// leaves the mode from open.
Status write_nksc_checked(const std::string& target, const std::string& temporary, std::string_view bytes,
                          const Expectation& expected, const std::string& keep_attributes_of) {
  auto failed = [&](std::string message) -> Status {
    ::unlink(temporary.c_str());
    return fail(std::move(message));
  };
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return failed(last_os_error_text());
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (const int injected = fs::injected_fault(fs::Op::write, temporary)) return failed(os_error_text(injected));
  struct stat original;
  if (!keep_attributes_of.empty() && ::stat(keep_attributes_of.c_str(), &original) == 0) {
    if (auto kept = fs::take_over_mode_and_owner(fd, original); !kept) return failed(kept.error());
  }
  if (auto written = fs::write_all(fd, bytes); !written) return failed(written.error());
  // The data must reach the disk before the rename, or a crash could leave the target's name on
  // incomplete content.
  if (::fsync(fd) != 0) return failed(last_os_error_text());
  // Compared as late as possible, just before the rename, to catch a change made by another
  // program. An expected content that is empty means the target must still not exist.
  if (const auto* content = std::get_if<NkscContent>(&expected)) {
    auto now = read_nksc_text(target);
    if (!now) return failed(now.error());
    if (*now != *content) return failed(kNkscChanged);
  }
  if (auto renamed = fs::rename(temporary, target); !renamed) return failed(renamed.error());
  return {};
}

Status store_nksc(const std::string& image_path, const std::string& nksc_path, const NkscContent& previous,
                  const std::string& final_text) {
  // Unchanged text causes neither a backup nor a write, so the file keeps its modification time.
  if (previous && *previous == final_text) return {};
  // A failed backup stops here, before the target is touched.
  if (previous) QV_CHECK(backup_previous(image_path, nksc_path, *previous));
  QV_CHECK(fs::create_dirs(std::string(*paths::parent(nksc_path))));
  return write_nksc_checked(nksc_path, nksc_temp_path(nksc_path), final_text, Expectation(previous), nksc_path);
}

}  // namespace quorvel::nikon
