#pragma once
// A fresh folder per test, removed with everything in it afterwards.

#include <string>
#include <string_view>

namespace quorvel::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path()/relative
  std::string at(std::string_view relative) const;
  // Writes a file (creating folders) and returns its path.
  std::string write(std::string_view relative, std::string_view bytes) const;
  std::string mkdir(std::string_view relative) const;

 private:
  std::string path_;
};

// The process works in `folder` while the object lives, so that relative
// paths resolve where the test looks; the folder it worked in before comes
// back afterwards.
class ScopedWorkingFolder {
 public:
  explicit ScopedWorkingFolder(const std::string& folder);
  ~ScopedWorkingFolder();
  ScopedWorkingFolder(const ScopedWorkingFolder&) = delete;
  ScopedWorkingFolder& operator=(const ScopedWorkingFolder&) = delete;

 private:
  std::string before_;
};

std::string read_all(const std::string& path);
bool exists(const std::string& path);

}  // namespace quorvel::testing
