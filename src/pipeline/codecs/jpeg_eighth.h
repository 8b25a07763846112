#pragma once
// A baseline JPEG at one eighth of its size, read straight from its
// entropy-coded data.
//
// At 1/8 almost every block contributes only its DC coefficient, so what the
// decode costs is walking past the AC codes. libjpeg does that one code at a
// time on one core; here one table lookup steps over several short codes,
// and a scan without restart markers is read in pieces on several cores at
// once (Huffman codes fall back into step soon after a decoder starts in the
// middle of them, so each piece is read from a guess and joined to the one
// before where the two agree). The pixels are exactly libjpeg's at scale 1/8:
// the same 1×1 and 2×2 reduced inverse DCTs (libjpeg gives 4:2:0 chroma its
// 2×2 one instead of upsampling it), the same replication of other
// subsampled chroma and the same integer YCbCr to RGB.

#include <cstdint>
#include <optional>
#include <string_view>

#include "pipeline/image/raster.h"

namespace quorvel::pipeline {

// 8-bit RGB at one eighth of the size (sides rounded up), when one eighth of
// the long side still reaches `requested` and the file is a whole baseline
// Huffman JPEG of one interleaved scan, grey or YCbCr, with 1×1 or 2×2
// reduced blocks. None for everything else (progressive, arithmetic, 12-bit,
// RGB, CMYK, an Adobe transform, any damage): the caller decodes those
// through libjpeg, which also speaks for the files it refuses.
std::optional<Raster> decode_jpeg_eighth(std::string_view bytes, std::uint32_t requested);

}  // namespace quorvel::pipeline
