#include "core/allocator.h"

#include <malloc.h>

namespace quorvel {

void keep_picture_blocks() {
  constexpr int kMapAbove = 32 << 20;
  // A heap gives memory back once this much lies free at its top: twice the largest block it holds.
  constexpr int kReturnAbove = 64 << 20;
  mallopt(M_MMAP_THRESHOLD, kMapAbove);
  mallopt(M_TRIM_THRESHOLD, kReturnAbove);
}

}  // namespace quorvel
