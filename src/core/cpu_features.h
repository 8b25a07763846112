#pragma once
// What the processor running the program can do beyond the build's baseline
// (x86-64 with SSE2), and how busy its cores are. Loops that gain from wider
// registers ask once and keep a narrower road for processors without them.

namespace quorvel::cpu {

// AVX2: 32-byte integer compares and conversions.
bool has_avx2();

// The cores this process may run on that no runnable thread wants right
// now, besides the caller's own: the kernel's count of runnable threads of
// the whole machine set against the cores this process is allowed. Work
// split across cores is worth it only when some are spare. When the count
// cannot be read, every allowed core but the caller's counts as spare.
unsigned spare_cores();

}  // namespace quorvel::cpu
