#pragma once
// libwebp and libwebpdemux, opened on the first WebP file or export rather
// than linked: most commands never read or write WebP. The decoder and the
// export encoder share these tables.
//
// Several names of the library's API are inline wrappers in its headers that
// pass the header's ABI version to an exported *Internal function; the tables
// hold those exported functions, and callers pass the same version the
// wrapper would (WEBP_DECODER_ABI_VERSION, WEBP_ENCODER_ABI_VERSION,
// WEBP_DEMUX_ABI_VERSION).

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>

#include "core/opened_library.h"
#include "core/result.h"

namespace quorvel::pipeline {

// The sonames: the package depends on them by name, as no link does.
inline constexpr const char* kWebpLibrary = "libwebp.so.7";
inline constexpr const char* kWebpDemuxLibrary = "libwebpdemux.so.2";

#define QV_WEBP_FUNCTIONS(F)                                                                                  \
  F(WebPGetFeaturesInternal) F(WebPDecodeRGBInto) F(WebPDecodeRGBAInto) F(WebPConfigInitInternal)              \
  F(WebPPictureInitInternal) F(WebPPictureImportRGB) F(WebPPictureImportRGBA) F(WebPPictureFree)               \
  F(WebPMemoryWriterInit) F(WebPMemoryWriterClear) F(WebPMemoryWrite) F(WebPEncode)
QV_LIBRARY_TABLE(WebpLibrary, QV_WEBP_FUNCTIONS);

#define QV_WEBP_DEMUX_FUNCTIONS(F)                                                                             \
  F(WebPDemuxInternal) F(WebPDemuxDelete) F(WebPDemuxGetI) F(WebPAnimDecoderOptionsInitInternal)               \
  F(WebPAnimDecoderNewInternal) F(WebPAnimDecoderGetInfo) F(WebPAnimDecoderGetNext) F(WebPAnimDecoderDelete)
QV_LIBRARY_TABLE(WebpDemuxLibrary, QV_WEBP_DEMUX_FUNCTIONS);

// Filled once, by the openers below, before the first call through them.
extern WebpLibrary g_webp;
extern WebpDemuxLibrary g_webp_demux;

// Opens the library on the first call; later calls return the first answer.
Status open_webp_library();
Status open_webp_demux_library();

}  // namespace quorvel::pipeline
