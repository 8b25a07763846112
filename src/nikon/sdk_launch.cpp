/*
 * Runs nefhost as a child process and turns what it prints into typed replies. A run goes from
 * find_nikon_sdk_dir, which checks that the program is there, through run_nefhost_line, which
 * starts it with both output streams captured, to a reader that checks each required member of the
 * JSON object. Exit code and signal are judged before the output is looked at, so a failed run
 * never yields a reply. Start, run and reply problems each carry their own message prefix, and no
 * state is kept between runs.
 */
#include "nikon/sdk_launch.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <string>

#include "core/os_error.h"
#include "core/paths.h"
#include "shell/app_folders.h"

extern char** environ;

namespace quorvel::nikon {
namespace {

constexpr const char* kStartFailed = "Nikon現像を起動できません: ";
constexpr const char* kHostFailed = "Nikon SDK処理に失敗しました: ";
constexpr const char* kNoResult = "Nikon SDKから結果が返されませんでした";
constexpr const char* kBadResult = "Nikon SDKの結果が不正です: ";

struct Captured {
  int exit_code = 0;  // when it exited
  int signal = 0;     // when a signal ended it
  std::string out, err;
};

// Owns one descriptor and closes it on destruction, so the early returns in run_captured leak no
// pipe end; -1 means it holds nothing.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void adopt(int fd) {
    reset();
    fd_ = fd;
  }

 private:
  int fd_;
};

// O_CLOEXEC keeps these descriptors out of the started program; only the copies that dup2 places
// on 1 and 2 survive the exec.
Status make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(kStartFailed + last_os_error_text());
  read_end.adopt(fds[0]);
  write_end.adopt(fds[1]);
  return {};
}

// Both streams are drained together so that a chatty child can never block on
// a full pipe while we wait on the other one.
void drain(int out_fd, int err_fd, Captured& captured) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&captured.out, &captured.err};
  int open = 2;
  char buffer[16384];
  while (open > 0) {
    // Waits without a time limit, so a run lasts as long as the child, or whatever inherited its
    // streams, keeps them open.
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      // A hang-up sets revents without POLLIN, so any event leads to a read, and the read then
      // reports the end of the stream.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // poll skips entries with a negative descriptor, so a finished stream stops waking the
        // loop while the other one is still read. The descriptor itself stays open until its Fd
        // goes out of scope.
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

// Runs the program to its end and answers both streams with the exit status. A non-zero exit is
// still a successful result here; only failing to create the pipes, start the program or wait for
// it is an error.
Result<Captured> run_captured(const std::string& program, const std::string& folder,
                              const std::vector<std::string>& arguments) {
  Fd out_read, out_write, err_read, err_write;
  QV_CHECK(make_pipe(out_read, out_write));
  QV_CHECK(make_pipe(err_read, err_write));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);
  // The change of folder happens in the child only; the app's own working directory is shared by
  // its threads and must stay as it is.
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());

  // posix_spawn wants a null-terminated array of mutable pointers. They point into program and
  // arguments, which outlive the call.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number instead of setting errno, hence os_error_text(spawned)
  // here and last_os_error_text elsewhere.
  if (spawned != 0) return fail(kStartFailed + os_error_text(spawned));
  // The parent's write ends must be closed before draining: while one is open the pipe never
  // reports its end, and drain would wait forever.
  out_write.reset();
  err_write.reset();

  Captured captured;
  // Drain first, wait second: a child with more output than a pipe holds would block on writing
  // and never exit.
  drain(out_read.get(), err_read.get(), captured);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(kStartFailed + last_os_error_text());
  }
  if (WIFSIGNALED(status)) captured.signal = WTERMSIG(status);
  else captured.exit_code = WEXITSTATUS(status);
  return captured;
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string trimmed(std::string text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && is_ascii_space(text[begin])) ++begin;
  while (end > begin && is_ascii_space(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// The pointer leads into line, so it is valid only while that object lives.
Result<const Json*> member(const Json& line, const char* name) {
  auto it = line.find(name);
  if (it == line.end()) return fail(std::string(kBadResult) + "missing field `" + name + "`");
  return &*it;
}

Failure wrong_type(const char* name, const char* expected) {
  return fail(std::string(kBadResult) + "invalid type for `" + name + "`: expected " + expected);
}

// Takes whole numbers from 0 to 4294967295; -1, 4294967296 and 1.0 are all refused as the wrong
// type.
Result<std::uint32_t> u32_member(const Json& line, const char* name) {
  const Json* v = QV_TRY(member(line, name));
  if (!v->is_number_integer() || (!v->is_number_unsigned() && v->get<std::int64_t>() < 0) ||
      v->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
    return wrong_type(name, "u32");
  return static_cast<std::uint32_t>(v->get<std::uint64_t>());
}

// One unfit item rejects the whole list, while an empty array is a valid empty list.
Result<std::vector<std::uint32_t>> codes_member(const Json& line, const char* name) {
  const Json* v = QV_TRY(member(line, name));
  if (!v->is_array()) return wrong_type(name, "a sequence");
  std::vector<std::uint32_t> codes;
  for (const Json& item : *v) {
    if (!item.is_number_unsigned() || item.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
      return wrong_type(name, "a sequence of u32");
    codes.push_back(static_cast<std::uint32_t>(item.get<std::uint64_t>()));
  }
  return codes;
}

bool failed(const Captured& run) { return run.signal != 0 || run.exit_code != 0; }

// A host killed by the system, or one that crashed inside the SDK, says so
// nowhere itself: the message names the signal, after whatever it wrote.
std::string failure_reason(const Captured& run) {
  const std::string said = trimmed(lossy_utf8(run.err));
  if (run.signal == 0) return said;
  // Gives the name without its SIG prefix, or null for a number it does not know. Signal 9 with
  // nothing on stderr becomes "シグナル 9 (SIGKILL) で終了しました".
  const char* name = ::sigabbrev_np(run.signal);
  const std::string how = "シグナル " + std::to_string(run.signal) +
                          (name ? std::string(" (SIG") + name + ")" : std::string()) + " で終了しました";
  return said.empty() ? how : said + "（" + how + "）";
}

}  // namespace

Result<std::string> find_nikon_sdk_dir() {
  const std::string* folder = shell::nikon_sdk_folder();
  if (!folder) return fail(kSdkMissing);
  struct stat st;
  // stat follows symbolic links, so a link to a regular file counts as the program too.
  if (::stat(host_program_path(*folder).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(kSdkMissing);
  return *folder;
}

std::string host_program_path(const std::string& sdk_dir) { return paths::join(sdk_dir, kHostProgramName); }

std::string sdk_profile_path(const std::string& sdk_dir) { return sdk_dir + "/Profiles/NKsRGB.icm"; }


Result<Json> run_nefhost_line(const std::string& sdk_dir, const std::vector<std::string>& arguments) {
  const Captured run = QV_TRY(run_captured(host_program_path(sdk_dir), sdk_dir, arguments));
  if (failed(run)) return fail(kHostFailed + failure_reason(run));

  const std::string out = lossy_utf8(run.out);
  // The views point into out, which must stay alive and unchanged until the parse below is done.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t feed = out.find('\n', start);
    if (feed == std::string::npos) {
      lines.emplace_back(out.data() + start, out.size() - start);
      break;
    }
    std::string_view line(out.data() + start, feed - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = feed + 1;
  }
  // Searches from the end, so log lines before or after the reply do no harm: of "start", "{...}"
  // and "done" the middle one is taken. The last line starting with "{" decides alone; if it does
  // not parse, no earlier line is tried.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (it->empty() || it->front() != '{') continue;
    auto parsed = parse_json(*it);
    if (!parsed) return fail(kBadResult + parsed.error());
    if (!parsed->is_object()) return fail(std::string(kBadResult) + "expected an object");
    return std::move(*parsed);
  }
  return fail(kNoResult);
}

Result<Dimensions> dimensions_from_line(const Json& line) {
  Dimensions d;
  d.width = QV_TRY(u32_member(line, "width"));
  d.height = QV_TRY(u32_member(line, "height"));
  return d;
}

Result<NikonInfo> nikon_info_from_line(const Json& line) {
  NikonInfo info;
  const Json* exposure = QV_TRY(member(line, "exposure"));
  if (!exposure->is_boolean()) return wrong_type("exposure", "a boolean");
  info.exposure = exposure->get<bool>();
  info.picture_controls = QV_TRY(codes_member(line, "pictureControls"));
  info.white_balances = QV_TRY(codes_member(line, "whiteBalances"));
  info.noise_reductions = QV_TRY(codes_member(line, "noiseReductions"));
  info.active_d_lightings = QV_TRY(codes_member(line, "activeDLightings"));
  return info;
}

Result<AutoWhiteBalance> auto_white_balance_from_line(const Json& line) {
  AutoWhiteBalance wb;
  wb.color_temperature = QV_TRY(u32_member(line, "colorTemperature"));
  const Json* tint = QV_TRY(member(line, "tint"));
  // Any JSON number will do, so a tint written as 0 is as good as 0.0.
  if (!tint->is_number()) return wrong_type("tint", "f64");
  wb.tint = tint->get<double>();
  return wb;
}

// The keys are those nikon_info_from_line reads; change them in both places together.
Json nikon_info_json(const NikonInfo& info) {
  Json out = Json::object();
  out["exposure"] = info.exposure;
  out["pictureControls"] = info.picture_controls;
  out["whiteBalances"] = info.white_balances;
  out["noiseReductions"] = info.noise_reductions;
  out["activeDLightings"] = info.active_d_lightings;
  return out;
}

}  // namespace quorvel::nikon
