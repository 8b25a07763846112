#include "pipeline/codecs/webp_library.h"

namespace quorvel::pipeline {

WebpLibrary g_webp;
WebpDemuxLibrary g_webp_demux;

Status open_webp_library() {
  return open_library_once(g_webp, kWebpLibrary);
}

Status open_webp_demux_library() {
  return open_library_once(g_webp_demux, kWebpDemuxLibrary);
}

}  // namespace quorvel::pipeline
