#include "pipeline/codecs/webp_library.h"

namespace quorvel::pipeline {

WebpLibrary g_webp;
WebpDemuxLibrary g_webp_demux;

Status open_webp_library() {
  static const Status opened = []() -> Status {
    g_webp = QV_TRY(open_library<WebpLibrary>(kWebpLibrary, [](WebpLibrary& t, auto find) { QV_WEBP_FUNCTIONS(QV_FIND_FUNCTION) }));
    return {};
  }();
  return opened;
}

Status open_webp_demux_library() {
  static const Status opened = []() -> Status {
    g_webp_demux = QV_TRY(open_library<WebpDemuxLibrary>(
        kWebpDemuxLibrary, [](WebpDemuxLibrary& t, auto find) { QV_WEBP_DEMUX_FUNCTIONS(QV_FIND_FUNCTION) }));
    return {};
  }();
  return opened;
}

}  // namespace quorvel::pipeline
