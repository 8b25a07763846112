#pragma once
// How the C library's allocator keeps the large blocks of picture work. By default it maps a
// block above a threshold (which only grows as blocks are freed) afresh from the system and
// unmaps it when freed, and returns memory at the top of a heap once 128 KiB lie free there. A
// thumbnail takes and frees several blocks of one to twenty MB (the file, the decoded picture,
// the PNG's rows), so each was mapped, faulted in page by page and unmapped again, and every
// unmapping interrupts each core the process runs on. Kept in the heaps, the next picture reuses
// them. Blocks above 32 MiB (whole 24 MP pictures and larger) are still mapped for themselves and
// returned when freed.

namespace quorvel {

// Called first thing in main, before any thread starts.
void keep_picture_blocks();

}  // namespace quorvel
