#include "records/rating_packet.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "core/exiv2_library.h"
#include "core/file_ops.h"
#include "core/json.h"
#include "core/os_error.h"
#include "core/paths.h"
#include "records/jpeg_segments.h"
#include "records/xmp_merge.h"

namespace quorvel::records {

namespace {

constexpr std::string_view kExifIdentifier("Exif\0\0", 6);

constexpr const char* kXmpUnreadable = "JPEGのXMPを解析できないため評価を書き込めません";
constexpr const char* kXmpTooLarge = "XMPが大きすぎるためJPEGに評価を書き込めません";
constexpr const char* kXmpUnwritable = "XMPを作成できないためJPEGに評価を書き込めません";

bool is_exif_segment(const jpeg::Segment& s) {
  return s.marker == jpeg::kApp1 && s.has_length && s.contents.size() >= kExifIdentifier.size() &&
         std::string_view(s.contents).substr(0, kExifIdentifier.size()) == kExifIdentifier;
}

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

std::string random_suffix() {
  unsigned char bytes[6];
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    static std::atomic<unsigned> counter{0};
    unsigned v = counter.fetch_add(1) ^ static_cast<unsigned>(::getpid());
    std::memcpy(bytes, &v, sizeof v);
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

// A fresh file beside `target`, created exclusively so that no file of the user
// is ever truncated; hidden, so a listing running meanwhile does not show it.
Result<std::pair<int, std::string>> create_temporary_beside(const std::string& target) {
  auto folder = paths::parent(target);
  auto name = paths::file_name(target);
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string temp = paths::join(folder ? *folder : ".", "." + std::string(name ? *name : "image") + "." +
                                                                random_suffix() + ".obtmp");
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return std::make_pair(fd, temp);
    if (errno != EEXIST) return fail(last_os_error_text());
  }
  return fail(os_error_text(EEXIST));
}

Status write_all(int fd, std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    written += static_cast<std::size_t>(n);
  }
  return {};
}

// Replaces the file's bytes by a rename, keeping its permission bits, owner
// and last-write time; the temporary file is removed on every failure.
Status replace_file(const std::string& target, const struct stat& original, std::string_view bytes) {
  auto [fd, temp] = QV_TRY(create_temporary_beside(target));
  auto abandon = [&, fd = fd, temp = temp](Failure failure) -> Status {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return failure;
  };
  if (int e = fs::injected_fault(fs::Op::write, target)) return abandon(fail(os_error_text(e)));
  if (Status written = write_all(fd, bytes); !written) return abandon(std::move(written).failure());
  if (Status kept = fs::take_over_mode_and_owner(fd, original); !kept) return abandon(std::move(kept).failure());
  const struct timespec times[2] = {original.st_atim, original.st_mtim};
  (void)::futimens(fd, times);
  if (::fsync(fd) != 0) return abandon(fail(last_os_error_text()));
  int closing = fd;
  fd = -1;
  if (::close(closing) != 0) {
    ::unlink(temp.c_str());
    return fail(last_os_error_text());
  }
  if (int e = fs::injected_fault(fs::Op::rename, temp)) {
    ::unlink(temp.c_str());
    return fail(os_error_text(e));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    Failure failure = fail(last_os_error_text());
    ::unlink(temp.c_str());
    return failure;
  }
  if (auto folder = paths::parent(target)) {
    int dir = ::open(folder->empty() ? "." : std::string(*folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      (void)::fsync(dir);
      ::close(dir);
    }
  }
  return {};
}

}  // namespace

void prepare_xmp_toolkit() { prepare_exiv2(); }

std::string xmp_label_name(const std::optional<std::string>& label) {
  if (!label) return "";
  if (*label == "red") return "Red";
  if (*label == "yellow") return "Yellow";
  if (*label == "green") return "Green";
  if (*label == "blue") return "Blue";
  if (*label == "purple") return "Purple";
  return "";
}

std::string lowercase_extension(std::string_view path) {
  auto ext = paths::extension(path);
  if (!ext || !is_valid_utf8(*ext)) return "";
  return paths::ascii_lower(*ext);
}

std::string jpeg_rating_packet(std::uint8_t rating, const std::optional<std::string>& label) {
  std::string p;
  p += "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>";
  p += "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">";
  p += "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">";
  p += "<rdf:Description rdf:about=\"\" xmlns:xmp=\"";
  p += jpeg::kXmpNamespace;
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
  jpeg::Structure structure = QV_TRY(jpeg::parse(bytes));

  std::vector<std::string_view> existing;
  std::vector<jpeg::Segment> kept;
  for (auto& segment : structure.segments) {
    if (jpeg::is_standard_xmp(segment))
      existing.push_back(std::string_view(segment.contents).substr(jpeg::kXmpIdentifier.size()));
    else
      kept.push_back(segment);
  }
  const std::string packet =
      QV_TRY(packet_merged_with(existing, jpeg_rating_packet(rating, label), {kXmpUnreadable, kXmpUnwritable}));
  if (jpeg::kXmpIdentifier.size() + packet.size() > jpeg::kMaxSegmentContents) return fail(kXmpTooLarge);

  jpeg::Segment xmp{jpeg::kApp1, jpeg::kXmpIdentifier + packet, true};
  auto exif = std::find_if(kept.begin(), kept.end(), is_exif_segment);
  kept.insert(exif == kept.end() ? kept.begin() : exif + 1, std::move(xmp));
  structure.segments = std::move(kept);
  return replace_file(target, st, jpeg::encode(structure));
}

}  // namespace quorvel::records
