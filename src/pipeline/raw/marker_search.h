#pragma once
// The two byte searches a RAW file's embedded preview is found by. They run
// over whole files, tens of megabytes of sensor data, so they look at many
// positions at once: 64 a block with AVX2, 32 with SSE2. Each width gives the
// answer the byte-by-byte loop gives; the tests compare them.

#include <cstddef>
#include <string_view>

namespace quorvel::pipeline::marker_search {

constexpr std::size_t npos = std::string_view::npos;

enum class Width { bytes, sse2, avx2 };

// The widest search this processor runs.
Width widest();

// The first position p at or after `from` where FF D8 FF starts a possible
// JPEG stream with room for its first marker (p + 4 <= size), or npos.
std::size_t start_of_image(std::string_view bytes, std::size_t from, Width width = widest());

// The first FF at or after `from` that starts a marker: followed by a byte
// that is neither stuffing (00) nor a restart marker (D0..D7); npos when the
// data runs out first.
std::size_t marker(std::string_view bytes, std::size_t from, Width width = widest());

}  // namespace quorvel::pipeline::marker_search
