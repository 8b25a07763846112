#pragma once
// One decoded image kept in memory between requests, keyed by the file it
// came from and that file's modification time, so that a request repeated
// while a slider moves does not decode the file again. Lookups and stores
// hold the lock only to compare and to swap a shared pointer. When a holder
// fails while holding it, the memo stays unusable: every lookup misses and
// nothing more is stored.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/guarded.h"
#include "pipeline/image/raster.h"

namespace quorvel::pipeline {

class RasterMemo {
 public:
  // A hit needs the same path bytes and a modification time known now and
  // when the entry was stored, both equal.
  std::shared_ptr<const Raster> find(const std::string& path, std::optional<std::uint64_t> modified) {
    if (!modified) return nullptr;
    auto entry = entry_.lock();
    if (!entry) return nullptr;
    const Entry& e = **entry;
    if (!e.image || e.path != path || !e.modified || *e.modified != *modified) return nullptr;
    return e.image;
  }

  void store(std::string path, std::optional<std::uint64_t> modified, std::shared_ptr<const Raster> image) {
    std::shared_ptr<const Raster> previous;
    {
      auto entry = entry_.lock();
      if (!entry) return;
      previous = std::move((*entry)->image);  // released after the lock
      **entry = Entry{std::move(path), modified, std::move(image)};
    }
  }

  void clear() { store({}, std::nullopt, nullptr); }
  void poison_for_tests() { entry_.poison_for_tests(); }

 private:
  struct Entry {
    std::string path;
    std::optional<std::uint64_t> modified;
    std::shared_ptr<const Raster> image;
  };
  Guarded<Entry> entry_;
};

}  // namespace quorvel::pipeline
