#include "records/rating_packet.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "container/containers.h"
#include "core/file_ops.h"
#include "core/json.h"
#include "core/os_error.h"
#include "core/paths.h"
#include "records/xmp_merge.h"

namespace quorvel::records {

namespace {

constexpr const char* kXmpUnreadable = "JPEGのXMPを解析できないため評価を書き込めません";
constexpr const char* kXmpTooLarge = "XMPが大きすぎるためJPEGに評価を書き込めません";
constexpr const char* kXmpUnwritable = "XMPを作成できないためJPEGに評価を書き込めません";

// Whether the effective user may write the file by its permission bits. Root
// may write anything, so for root only a file without any write bit counts as
// protected (the user's way of saying "do not change this file").
bool is_write_protected(const struct stat& st) {
  const uid_t user = ::geteuid();
  if (user == 0) return (st.st_mode & 0222) == 0;
  if (st.st_uid == user) return (st.st_mode & S_IWUSR) == 0;
  if (st.st_gid == ::getegid()) return (st.st_mode & S_IWGRP) == 0;
  std::vector<gid_t> groups(static_cast<std::size_t>(std::max(0, ::getgroups(0, nullptr))));
  int count = ::getgroups(static_cast<int>(groups.size()), groups.data());
  for (int i = 0; i < count; ++i)
    if (groups[static_cast<std::size_t>(i)] == st.st_gid) return (st.st_mode & S_IWGRP) == 0;
  return (st.st_mode & S_IWOTH) == 0;
}

}  // namespace

std::string xmp_label_name(const std::optional<std::string>& label) {
  if (!label) return "";
  if (*label == "red") return "Red";
  if (*label == "yellow") return "Yellow";
  if (*label == "green") return "Green";
  if (*label == "blue") return "Blue";
  if (*label == "purple") return "Purple";
  return "";
}

std::string jpeg_rating_packet(std::uint8_t rating, const std::optional<std::string>& label) {
  std::string p;
  p += "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>";
  p += "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">";
  p += "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">";
  p += "<rdf:Description rdf:about=\"\" xmlns:xmp=\"";
  p += pipeline::kXmpNamespace;
  p += "\">";
  p += "<xmp:Rating>" + std::to_string(rating) + "</xmp:Rating>";
  p += "<xmp:Label>" + xmp_label_name(label) + "</xmp:Label>";
  p += "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
  return p;
}

Status write_jpeg_rating(const std::string& image_path, std::uint8_t rating, const std::optional<std::string>& label) {
  char* resolved = ::realpath(image_path.c_str(), nullptr);
  if (!resolved) return fail(last_os_error_text());
  const std::string target(resolved);
  std::free(resolved);
  struct stat st;
  if (::stat(target.c_str(), &st) != 0) return fail(last_os_error_text());
  if (!S_ISREG(st.st_mode)) return fail(os_error_text(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  if (is_write_protected(st)) return fail(os_error_text(EACCES));

  const std::string bytes = QV_TRY(fs::read_file(target));
  const std::string rewritten = QV_TRY(jpeg_with_xmp(bytes, jpeg_rating_packet(rating, label), XmpPlace::after_exif,
                                                     {{kXmpUnreadable, kXmpUnwritable}, kXmpTooLarge}));
  // The photo keeps its permission bits, owner and last-write time: new marks
  // are no new picture.
  fs::AtomicWriteOptions replacing;
  replacing.mode = 0600;  // private until it takes the photo's own bits
  replacing.keep_attributes = true;
  replacing.mode_and_times_from = st;
  return fs::atomic_write(target, rewritten, replacing);
}

}  // namespace quorvel::records
