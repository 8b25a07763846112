#include "pipeline/codecs/webp_library.h"

namespace quorvel::pipeline {

WebpLibrary g_webp;
WebpDemuxLibrary g_webp_demux;

Status open_webp_library() {
  return open_library_once(g_webp, kWebpLibrary, [](WebpLibrary& t, auto find) { QV_WEBP_FUNCTIONS(QV_FIND_FUNCTION) });
}

Status open_webp_demux_library() {
  return open_library_once(g_webp_demux, kWebpDemuxLibrary,
                           [](WebpDemuxLibrary& t, auto find) { QV_WEBP_DEMUX_FUNCTIONS(QV_FIND_FUNCTION) });
}

}  // namespace quorvel::pipeline
