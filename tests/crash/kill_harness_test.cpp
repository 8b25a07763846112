// The kill -9 harness: orbisk-call, started as a child process, saves
// records, writes rating packets into JPEG files, exports XMP, moves images
// and restores a backup, and is killed at a random moment of that work. After
// every kill each file must be in a state the program means it to have: an
// original byte for byte, or fully updated; every record readable; anything
// else only under a temporary's name, never under a final one.
//
// Run it alone with `ctest -L crash`; QUORVEL_KILL_SEED repeats a run.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "photo_fixtures.h"
#include "records/sidecar.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRoundsPerCase = 42;  // five cases: 210 rounds
constexpr int kWorkers = 2;

// Every regular file below a folder, by path relative to it, with its bytes.
using Files = std::map<std::string, std::string>;
using Problems = std::vector<std::string>;
using Commands = std::vector<std::pair<std::string, Json>>;

Files files_below(const std::string& root) {
  Files out;
  for (const auto& entry : stdfs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) out[stdfs::relative(entry.path(), root).string()] = testing::read_all(entry.path());
  }
  return out;
}

// Names the writers give their temporaries, all hidden: ".<name>.<...>.tmp"
// and ".<name>.quorvel-tmp". None of them is taken for an image, a record or
// a backup, and none shows beside the user's photos.
bool is_temporary_name(const std::string& relative) {
  const std::string name = stdfs::path(relative).filename().string();
  return name.starts_with(".") && (name.ends_with(".tmp") || name.ends_with(".quorvel-tmp"));
}

// Writes a file of a round's folder, creating its folders.
void put(const std::string& root, const std::string& relative, const std::string& bytes) {
  const stdfs::path path = stdfs::path(root) / relative;
  stdfs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string pretty_record(int rating, const char* label, float exposure) {
  records::Sidecar s;
  s.rating = static_cast<std::uint8_t>(rating);
  if (label) s.label = label;
  s.develop.exposure = exposure;
  return records::write_sidecar_pretty_json(records::normalize_sidecar(s));
}

Json record_data(int rating, const char* label, float exposure) {
  return *parse_json(pretty_record(rating, label, exposure));
}

std::string numbered(const std::string& stem, int i, const std::string& tail) {
  return stem + std::to_string(i) + tail;
}

// One kind of work: how to lay out a round's folder, the commands the child
// runs there, and what may be found there after the kill.
struct Case {
  std::string name;
  std::function<void(const std::string& root)> lay_out;
  std::function<Commands(const std::string& root)> commands;
  // Checks the files left after the kill against the original ones and the
  // finished ones, and removes from `left` what it accounts for.
  std::function<Problems(const Files& original, const Files& finished, Files& left)> check;
  // From a run without a kill: the files it leaves, and how long its work
  // takes from the first reply to the end.
  Files finished;
  double work_seconds = 0;
};

// The file at `path` is as it was at the start or as the finished run left
// it; missing only where one of the two has no such file.
void expect_before_or_after(const std::string& path, const Files& original, const Files& finished, Files& left,
                            Problems& problems) {
  auto now = left.find(path);
  if (now == left.end()) {
    if (original.contains(path) && finished.contains(path)) problems.push_back(path + " is gone");
    return;
  }
  auto was = original.find(path);
  auto will = finished.find(path);
  const bool as_before = was != original.end() && was->second == now->second;
  const bool as_after = will != finished.end() && will->second == now->second;
  if (!as_before && !as_after)
    problems.push_back(path + " is neither the original nor fully updated (" + std::to_string(now->second.size()) +
                       " bytes)");
  left.erase(now);
}

Problems each_file_before_or_after(const Files& original, const Files& finished, Files& left) {
  Problems problems;
  std::set<std::string> paths;
  for (const auto& [path, bytes] : original) paths.insert(path);
  for (const auto& [path, bytes] : finished) paths.insert(path);
  for (const auto& path : paths) expect_before_or_after(path, original, finished, left, problems);
  return problems;
}

// Twelve images, eight with a record already: each is saved with a new one.
Case saving_records() {
  return {"records",
          [](const std::string& root) {
            put(root, "p/quorvel/hashes.json", "{}");
            for (int i = 0; i < 12; ++i) {
              put(root, numbered("p/img", i, ".png"), "png " + std::to_string(i));
              if (i % 3 != 0) put(root, numbered("p/quorvel/img", i, ".png.json"), pretty_record(i % 6, "blue", 0));
            }
          },
          [](const std::string& root) {
            Commands out;
            for (int i = 0; i < 12; ++i)
              out.push_back({"save_sidecar", {{"imagePath", root + numbered("/p/img", i, ".png")},
                                              {"data", record_data((i + 1) % 6, "red", 0.5f)}}});
            return out;
          },
          each_file_before_or_after};
}

// Six JPEG files (with Exif, with another program's XMP, with neither) get a
// rating and label, in their records and in their XMP.
Case writing_rating_packets() {
  return {"rating packet",
          [](const std::string& root) {
            const std::string foreign =
                std::string("http://ns.adobe.com/xap/1.0/") + '\0' +
                "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
                "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:subject><rdf:Bag><rdf:li>Holiday</rdf:li>"
                "</rdf:Bag></dc:subject></rdf:Description></rdf:RDF></x:xmpmeta>";
            const std::string exif = fixtures::exif_app1_contents(fixtures::exif_tiff("2024:01:02 03:04:05"));
            for (int i = 0; i < 6; ++i) {
              std::string jpeg = fixtures::make_jpeg(64, 48, i);
              if (i % 2 == 1) jpeg = fixtures::insert_app1(jpeg, foreign);
              if (i % 3 == 0) jpeg = fixtures::insert_app1(jpeg, exif);
              put(root, numbered("p/IMG_", i, ".jpg"), jpeg);
            }
          },
          [](const std::string& root) {
            Commands out;
            for (int i = 0; i < 6; ++i)
              out.push_back({"save_sidecar", {{"imagePath", root + numbered("/p/IMG_", i, ".jpg")},
                                              {"data", record_data(3, "purple", 0)}}});
            return out;
          },
          each_file_before_or_after};
}

// Four JPEG files get the packet embedded; three PNG and three NEF files get
// .xmp files in the output folder.
Case exporting_xmp() {
  return {"export",
          [](const std::string& root) {
            put(root, "out/.keep", "");
            for (int i = 0; i < 4; ++i) {
              put(root, numbered("p/IMG_", i, ".jpg"), fixtures::make_jpeg(64, 48, 10 + i));
              put(root, numbered("p/quorvel/IMG_", i, ".jpg.json"), pretty_record(i + 1, "green", 1.5f));
            }
            for (int i = 0; i < 3; ++i) {
              put(root, numbered("p/scan", i, ".png"), "png");
              put(root, numbered("p/DSC_000", i, ".NEF"), "raw");
            }
          },
          [](const std::string& root) {
            Json items = Json::array();
            for (int i = 0; i < 4; ++i) items.push_back({{"imagePath", root + numbered("/p/IMG_", i, ".jpg")}});
            for (int i = 0; i < 3; ++i) {
              items.push_back({{"imagePath", root + numbered("/p/scan", i, ".png")}});
              items.push_back({{"imagePath", root + numbered("/p/DSC_000", i, ".NEF")}});
            }
            return Commands{{"export_xmp", {{"items", items}, {"outputDir", root + "/out"}}}};
          },
          each_file_before_or_after};
}

// Ten images, most with records, move to another folder. An image and its
// record each live in exactly one of the two folders, whole; a record may
// still wait in the source folder when the kill came between the two renames.
Case moving_images() {
  return {"move",
          [](const std::string& root) {
            put(root, "dest/.keep", "");
            for (int i = 0; i < 10; ++i) {
              put(root, numbered("p/img", i, ".jpg"), "jpeg " + std::to_string(i));
              if (i % 4 != 3) put(root, numbered("p/quorvel/img", i, ".jpg.json"), pretty_record(i % 6, "yellow", 0));
            }
          },
          [](const std::string& root) {
            Json paths = Json::array();
            for (int i = 0; i < 10; ++i) paths.push_back(root + numbered("/p/img", i, ".jpg"));
            return Commands{{"transfer_images", {{"paths", paths}, {"destination", root + "/dest"}, {"mode", "move"}}}};
          },
          [](const Files& original, const Files&, Files& left) {
            Problems problems;
            for (const auto& [path, bytes] : original) {
              if (!path.starts_with("p/")) continue;
              const std::string moved = "dest/" + path.substr(2);
              const int copies = left.contains(path) + left.contains(moved);
              if (copies != 1) problems.push_back(path + " is found " + std::to_string(copies) + " times");
              for (const auto& at : {path, moved}) {
                auto now = left.find(at);
                if (now == left.end()) continue;
                if (now->second != bytes) problems.push_back(at + " is not the original");
                left.erase(now);
              }
            }
            left.erase("dest/.keep");
            return problems;
          }};
}

// Ten records are replaced by a backup of eight. Each record is the current
// one or the backup's (the two it lacks: current or gone); the safety backup,
// named by the time of the run, holds whole copies of current records.
Case restoring_a_backup() {
  static const std::string kBackup = "p/quorvel.backup_20240101_000000";
  return {"restore",
          [](const std::string& root) {
            put(root, "p/quorvel/hashes.json", "{\"kept\":true}");
            for (int i = 0; i < 10; ++i) {
              put(root, numbered("p/img", i, ".png"), "png");
              put(root, numbered("p/quorvel/img", i, ".png.json"), pretty_record(i % 6, "red", 0));
              if (i < 8) put(root, kBackup + numbered("/img", i, ".png.json"), pretty_record((i + 2) % 6, nullptr, -1));
            }
          },
          [](const std::string& root) {
            return Commands{{"restore_backup", {{"folder", root + "/p"}, {"backupPath", root + "/" + kBackup}}}};
          },
          [](const Files& original, const Files& finished, Files& left) {
            auto is_safety_backup = [](const std::string& path) {
              return path.starts_with("p/quorvel.backup_") && !path.starts_with(kBackup + "/");
            };
            Files restored;
            for (const auto& [path, bytes] : finished)
              if (!is_safety_backup(path)) restored[path] = bytes;
            Problems problems = each_file_before_or_after(original, restored, left);
            for (auto it = left.begin(); it != left.end();) {
              if (!is_safety_backup(it->first) || is_temporary_name(it->first)) {
                ++it;
                continue;
              }
              const std::string current = "p/quorvel/" + stdfs::path(it->first).filename().string();
              auto was = original.find(current);
              if (was == original.end() || was->second != it->second)
                problems.push_back(it->first + " is not a whole copy of " + current);
              it = left.erase(it);
            }
            return problems;
          }};
}

std::vector<std::string> command_line(const Commands& commands, const std::string& root) {
  // The first reply marks the end of the start-up: the kill is timed from it.
  std::vector<std::string> argv{ORBISK_CALL, "list_backups", to_json_text(Json{{"folder", root}})};
  for (const auto& [name, args] : commands) argv.insert(argv.end(), {name, to_json_text(args)});
  return argv;
}

testing::ChildOptions child_options(const std::string& home) {
  testing::ChildOptions options;
  options.environment = {"XDG_CONFIG_HOME=" + home + "/config", "XDG_DATA_HOME=" + home + "/data",
                         "XDG_CACHE_HOME=" + home + "/cache", "XDG_RUNTIME_DIR=" + home + "/run"};
  options.pipe_stdout = true;
  return options;
}

// Blocks until the child wrote its first line; false when it ended first.
bool first_line(int fd) {
  char c;
  for (;;) {
    const ssize_t n = ::read(fd, &c, 1);
    if (n <= 0) return false;
    if (c == '\n') return true;
  }
}

void drain(int fd) {
  char buffer[4096];
  while (::read(fd, buffer, sizeof buffer) > 0) {
  }
}

struct Tally {
  std::mutex mutex;
  int rounds = 0, killed = 0, finished = 0, temporaries_left = 0;
  std::map<std::string, int> rounds_per_case;
  // The shortest work seen, so that a machine under changing load does not
  // let most rounds finish before their kill.
  std::map<std::string, double> shortest_work;
  Problems losses;
};

TEST(KillHarness, EveryFileIsOriginalOrFullyUpdatedAfterAKillAtAnyMoment) {
  testing::TempDir dir;
  std::vector<Case> cases = {saving_records(), writing_rating_packets(), exporting_xmp(), moving_images(),
                             restoring_a_backup()};

  // A run without a kill gives the finished states and how long the work takes.
  for (std::size_t c = 0; c < cases.size(); ++c) {
    const std::string root = dir.at("reference-" + std::to_string(c));
    cases[c].lay_out(root);
    const Files original = files_below(root);
    testing::Child child = testing::start_child(command_line(cases[c].commands(root), root), child_options(dir.path()));
    ASSERT_GT(child.pid, 0);
    ASSERT_TRUE(first_line(child.stdout_fd)) << cases[c].name;
    const auto started = Clock::now();
    drain(child.stdout_fd);
    ::close(child.stdout_fd);
    ASSERT_EQ(testing::wait_child(child.pid), 0) << cases[c].name;
    cases[c].work_seconds = std::chrono::duration<double>(Clock::now() - started).count();
    cases[c].finished = files_below(root);
    ASSERT_NE(cases[c].finished, original) << cases[c].name << " changed nothing";
    stdfs::remove_all(root);
  }

  const char* seed_text = std::getenv("QUORVEL_KILL_SEED");
  const unsigned seed =
      seed_text ? static_cast<unsigned>(std::strtoul(seed_text, nullptr, 10)) : std::random_device{}();
  std::cout << "seed " << seed << "\n";

  Tally tally;
  for (const auto& k : cases) tally.shortest_work[k.name] = k.work_seconds;
  std::atomic<int> next_round{0};
  const int total = kRoundsPerCase * static_cast<int>(cases.size());
  auto worker = [&](int id) {
    std::mt19937 random(seed + static_cast<unsigned>(id));
    for (int round; (round = next_round++) < total;) {
      const Case& k = cases[static_cast<std::size_t>(round) % cases.size()];
      const std::string root = dir.at("round-" + std::to_string(round));
      k.lay_out(root);
      const Files original = files_below(root);
      testing::Child child = testing::start_child(command_line(k.commands(root), root), child_options(dir.path()));
      if (child.pid <= 0) {
        std::lock_guard lock(tally.mutex);
        tally.losses.push_back(k.name + ": orbisk-call did not start");
        continue;
      }
      // A moment anywhere in the work.
      const bool started = first_line(child.stdout_fd);
      const auto work_began = Clock::now();
      double work_seconds;
      {
        std::lock_guard lock(tally.mutex);
        work_seconds = tally.shortest_work[k.name];
      }
      std::uniform_real_distribution<double> moment(0, work_seconds);
      if (started) std::this_thread::sleep_for(std::chrono::duration<double>(moment(random)));
      const bool was_running = ::kill(child.pid, SIGKILL) == 0;
      const bool killed = testing::wait_child(child.pid) == -1 && was_running;
      ::close(child.stdout_fd);
      const double took = std::chrono::duration<double>(Clock::now() - work_began).count();

      Files left = files_below(root);
      Problems problems = k.check(original, k.finished, left);
      int temporaries = 0;
      for (const auto& [path, bytes] : left) {
        if (is_temporary_name(path)) ++temporaries;
        else problems.push_back(path + " is not a file the work writes");
      }
      std::lock_guard lock(tally.mutex);
      ++tally.rounds;
      ++tally.rounds_per_case[k.name];
      if (killed) {
        ++tally.killed;
      } else {
        ++tally.finished;
        tally.shortest_work[k.name] = std::min(tally.shortest_work[k.name], took);
      }
      tally.temporaries_left += temporaries;
      for (const auto& problem : problems)
        tally.losses.push_back(k.name + " (round " + std::to_string(round) + "): " + problem);
      if (problems.empty()) stdfs::remove_all(root);  // a failing round stays until the end, for a look
    }
  };
  const auto began = Clock::now();
  std::vector<std::thread> workers;
  for (int id = 0; id < kWorkers; ++id) workers.emplace_back(worker, id);
  for (auto& w : workers) w.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - began).count();

  std::cout << tally.rounds << " rounds in " << seconds << " s: " << tally.killed << " killed during the work, "
            << tally.finished << " finished first; " << tally.temporaries_left << " temporaries left behind; "
            << tally.losses.size() << " losses\n";
  for (const auto& k : cases)
    std::cout << "  " << k.name << ": " << tally.rounds_per_case[k.name] << " rounds, work "
              << k.work_seconds * 1000 << " ms uninterrupted (shortest " << tally.shortest_work[k.name] * 1000
              << " ms)\n";
  for (const auto& loss : tally.losses) ADD_FAILURE() << loss;
  EXPECT_GE(tally.rounds, 200);
  // Most rounds must really be cut short, or the harness shows nothing.
  EXPECT_GT(tally.killed, tally.rounds / 2);
}

}  // namespace
}  // namespace quorvel
