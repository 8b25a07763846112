#pragma once
// The per-pass pool: every decoding pass of a job runs its images on a pool of
// its own, so that one job's pass does not take the whole machine.

#include <cstddef>
#include <functional>
#include <memory>

#include <oneapi/tbb/task_arena.h>

namespace quorvel::analysis {

// A pool of its own for one pass: min(logical processors, 6) threads, 4 when the
// system reports none; none when it cannot be built.
std::unique_ptr<tbb::task_arena> build_similarity_pool();
// body(i) for every i in [0, count) in parallel on a fresh similarity pool (the
// shared pool when none could be built); returns when all have run.
void for_each_image_in_pool(std::size_t count, const std::function<void(std::size_t)>& body);

}  // namespace quorvel::analysis
