/*
 * Runs the images of one pass in parallel inside a task arena that lasts for that call, or in the
 * caller's current arena when none can be built.
 */
#include "analysis/pass_pool.h"

#include <algorithm>
#include <thread>

#include <oneapi/tbb/parallel_for.h>

namespace quorvel::analysis {

std::unique_ptr<tbb::task_arena> build_similarity_pool() {
  unsigned threads = std::thread::hardware_concurrency();
  threads = threads == 0 ? 4 : std::min(threads, 6u);
  try {
    return std::make_unique<tbb::task_arena>(static_cast<int>(threads));
  } catch (...) {
    return nullptr;
  }
}

void for_each_image_in_pool(std::size_t count, const std::function<void(std::size_t)>& body) {
  // Returns before an arena is built for nothing.
  if (count == 0) return;
  auto run = [&] { tbb::parallel_for(std::size_t(0), count, [&](std::size_t i) { body(i); }); };
  if (auto pool = build_similarity_pool())
    pool->execute(run);
  else
    run();
}

}  // namespace quorvel::analysis
