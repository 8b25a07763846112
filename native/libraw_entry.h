#ifndef QUORVEL_NATIVE_LIBRAW_ENTRY_H
#define QUORVEL_NATIVE_LIBRAW_ENTRY_H
/* Plain C entry points over LibRaw. The caller hands over the whole RAW file in
 * memory; nothing here opens files, keeps state or throws. Every function writes
 * a NUL-terminated UTF-8 message into `error` (cut to `error_size`) when it fails.
 * LibRaw must not run on two threads at once: callers hold one process-wide lock
 * around every call, including the copy of the pixels and the free.
 * The functions are the entries of the LibRaw module, which alone defines and
 * exports them; the program reaches them through its table
 * (pipeline/raw/libraw_library.h). */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The module is built with hidden symbols: these are all it exports. */
#define QUORVEL_LIBRAW_ENTRY __attribute__((visibility("default")))

/* Images with more pixels than this are refused before LibRaw allocates their
 * working buffers; the back end's decoders use the same budget. */
#define QUORVEL_MAX_IMAGE_PIXELS (1ull << 28)
/* LibRaw's own cap on the raw data buffer, in MiB. */
#define QUORVEL_LIBRAW_MAX_RAW_MEMORY_MB 1024u

/* Opens the buffer; with `probe` non-zero only checks that LibRaw can open it
 * and writes no out-parameter. Otherwise develops it to a 16-bit sRGB bitmap of
 * 1 or 3 colours (rows top to bottom, interleaved, machine byte order) and hands
 * out its handle, which the caller frees with libraw_free_developed_image after
 * copying. Returns 0 on success, -1 on failure (no out-parameter written then). */
QUORVEL_LIBRAW_ENTRY int libraw_develop(const uint8_t* data, size_t length, uint8_t probe,
                                        void** image, const uint16_t** samples, uint32_t* width,
                                        uint32_t* height, uint32_t* colours, uint64_t* sample_count,
                                        char* error, size_t error_size);

/* Named apart from LibRaw's own C function libraw_free_image, which frees a
 * processor's working image and would clash with this one. */
QUORVEL_LIBRAW_ENTRY void libraw_free_developed_image(void* image);

/* The LibRaw library's own version as "major.minor.patch" (what the process has
 * loaded, which may be newer than the headers it was built with). */
QUORVEL_LIBRAW_ENTRY const char* libraw_library_version(void);

/* The orientation LibRaw reads from the file's own metadata, as an EXIF
 * Orientation value (1 when the file states none). 0 on success, -1 on failure. */
QUORVEL_LIBRAW_ENTRY int libraw_read_orientation(const uint8_t* data, size_t length,
                                                 uint32_t* orientation, char* error,
                                                 size_t error_size);

/* The undeveloped sensor samples of the visible area, for files whose data is
 * not a colour mosaic. Either `integer_samples` or `float_samples` is set;
 * `channels` samples per pixel, rows top to bottom. */
typedef struct libraw_sensor_data {
  uint32_t width;
  uint32_t height;
  uint32_t channels;
  float white_balance[4];
  float black[4];
  float white[4];
  uint32_t orientation; /* EXIF Orientation value; 0 when unknown */
  const uint16_t* integer_samples;
  const float* float_samples;
  uint64_t sample_count;
  void* owner;
} libraw_sensor_data;

/* Unpacks the file without developing it. A mosaic (one sample per pixel from a
 * colour filter array) is reported with channels 1. 0 on success, -1 on failure;
 * after a success the caller releases the data with libraw_free_sensor_data. */
QUORVEL_LIBRAW_ENTRY int libraw_read_sensor_data(const uint8_t* data, size_t length,
                                                 uint64_t max_pixels, libraw_sensor_data* out,
                                                 char* error, size_t error_size);

QUORVEL_LIBRAW_ENTRY void libraw_free_sensor_data(libraw_sensor_data* sensor);

#ifdef __cplusplus
}
#endif

#endif
