/*
 * Offers LibRaw to C callers: a raw file held in memory goes in, and a developed 16-bit image, an
 * orientation or a copy of the visible sensor samples comes out. Each reading call builds its own
 * processor and opens the buffer inside guarded(), so no exception crosses the C boundary. Those
 * calls return 0 on success and -1 with a text on failure, and fill their output arguments only
 * once everything has succeeded. Images and sensor samples belong to the caller afterwards and go
 * back through their own free function, as the two are allocated differently.
 */
#include "libraw_entry.h"

#include <libraw/libraw.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr const char* kNotBitmap16 = "RGB16／モノクロ16bit以外の現像結果です";
// Used for exceptions that carry no text of their own.
constexpr const char* kFailed = "LibRaw現像に失敗しました";

// Cuts the text to fit and always ends it with a zero byte: with size 8, a 10-byte text keeps 7
// bytes. A null buffer or size 0 means the caller wants no message.
void write_error(char* error, size_t size, const char* text) {
  if (!error || size == 0) return;
  size_t n = std::strlen(text);
  if (n >= size) n = size - 1;
  std::memcpy(error, text, n);
  error[n] = '\0';
}

std::string too_large_text(unsigned width, unsigned height) {
  return "画像が大きすぎます: " + std::to_string(width) + " × " + std::to_string(height);
}

// Builds a processor with the limits every call shares.
std::unique_ptr<LibRaw> make_processor() {
  auto processor = std::make_unique<LibRaw>(0);
  // Has to be set before unpack(), which fails when the raw data would need more memory than this.
  processor->imgdata.params.max_raw_memory_mb = QUORVEL_LIBRAW_MAX_RAW_MEMORY_MB;
  return processor;
}

// LibRaw goes on reading from data during unpack(), so the caller's buffer must stay alive until
// the processor is done.
int open_buffer(LibRaw& processor, const uint8_t* data, size_t length, char* error, size_t size) {
  // LibRaw takes a non-const pointer but only reads from it.
  int code = processor.open_buffer(const_cast<uint8_t*>(data), length);
  if (code != LIBRAW_SUCCESS) {
    write_error(error, size, libraw_strerror(code));
    return -1;
  }
  return 0;
}

// Takes the larger of raw and visible size for each side: raw 6000 × 4000 with visible 5900 × 4010
// counts as 6000 × 4010. Call it after opening, when the sizes are known, and before unpack()
// allocates for them.
bool within_budget(const LibRaw& processor, char* error, size_t size) {
  const auto& s = processor.imgdata.sizes;
  unsigned width = s.raw_width > s.width ? s.raw_width : s.width;
  unsigned height = s.raw_height > s.height ? s.raw_height : s.height;
  if (static_cast<unsigned long long>(width) * height > QUORVEL_MAX_IMAGE_PIXELS) {
    write_error(error, size, too_large_text(width, height).c_str());
    return false;
  }
  return true;
}

// LibRaw's flip code (dcraw's) as an EXIF Orientation value.
uint32_t exif_orientation(int flip) {
  // Flip 3 (half turn) gives 3, 5 gives 8 and 6 gives 6. A code outside the table counts as
  // upright, 1.
  static const uint32_t kByFlip[8] = {1, 2, 4, 3, 5, 8, 6, 7};
  return flip >= 0 && flip < 8 ? kByFlip[flip] : 1;
}

// Passes the body's result through and turns an exception, such as a failed allocation, into -1
// with a text.
template <class F>
int guarded(char* error, size_t size, F&& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    write_error(error, size, e.what());
  } catch (...) {
    write_error(error, size, kFailed);
  }
  return -1;
}

// Keeps the samples alive after the processor is gone. Only one of the vectors is filled.
struct SensorCopy {
  std::vector<uint16_t> integers;
  std::vector<float> floats;
};

}  // namespace

// The caller keeps *image for libraw_free_developed_image; *samples points into that same block
// and dies with it.
extern "C" int libraw_develop(const uint8_t* data, size_t length, uint8_t probe, void** image,
                              const uint16_t** samples, uint32_t* width, uint32_t* height,
                              uint32_t* colours, uint64_t* sample_count, char* error, size_t error_size) {
  return guarded(error, error_size, [&]() -> int {
    auto processor = make_processor();
    if (open_buffer(*processor, data, length, error, error_size) != 0) return -1;
    // A probe only asks whether LibRaw can open the file; it sets no outputs.
    if (probe) return 0;
    if (!within_budget(*processor, error, error_size)) return -1;

    auto& params = processor->imgdata.params;
    params.output_bps = 16;
    // 1 selects sRGB, and the gamma pair below is the matching curve: inverse power, then slope of
    // the linear part.
    params.output_color = 1;
    params.gamm[0] = 1.0 / 2.4;
    params.gamm[1] = 12.92;
    params.use_camera_wb = 1;
    params.use_camera_matrix = 1;
    // Stops LibRaw from brightening each picture by its own histogram.
    params.no_auto_bright = 1;
    params.user_qual = 3;

    int code = processor->unpack();
    if (code == LIBRAW_SUCCESS) code = processor->dcraw_process();
    if (code != LIBRAW_SUCCESS) {
      write_error(error, error_size, libraw_strerror(code));
      return -1;
    }
    int made = LIBRAW_SUCCESS;
    // The image is a separate allocation, so it outlives the processor but must be freed by hand
    // on every later exit.
    libraw_processed_image_t* result = processor->dcraw_make_mem_image(&made);
    if (!result) {
      write_error(error, error_size, libraw_strerror(made));
      return -1;
    }
    // Two bytes per sample: 6000 × 4000 in 3 colours must be 144,000,000 bytes. Requiring equality
    // makes sample_count agree with the reported dimensions.
    const unsigned long long expected =
        static_cast<unsigned long long>(result->height) * result->width * result->colors * 2;
    if (result->type != LIBRAW_IMAGE_BITMAP || result->bits != 16 ||
        (result->colors != 1 && result->colors != 3) || result->width == 0 || result->height == 0 ||
        result->data_size != expected) {
      LibRaw::dcraw_clear_mem(result);
      write_error(error, error_size, kNotBitmap16);
      return -1;
    }
    *image = result;
    *samples = reinterpret_cast<const uint16_t*>(result->data);
    *width = result->width;
    *height = result->height;
    *colours = result->colors;
    *sample_count = result->data_size / 2;
    return 0;
  });
}

extern "C" void libraw_free_developed_image(void* image) {
  if (image) LibRaw::dcraw_clear_mem(static_cast<libraw_processed_image_t*>(image));
}

// The text is built once and lives until the program ends, so the caller must not free it. A
// number of 0x010203 gives "1.2.3".
extern "C" const char* libraw_library_version(void) {
  static const std::string text = [] {
    int number = LibRaw::versionNumber();
    return std::to_string((number >> 16) & 0xff) + "." + std::to_string((number >> 8) & 0xff) + "." +
           std::to_string(number & 0xff);
  }();
  return text.c_str();
}

// Opening the file already yields the flip code, so nothing is unpacked and no pixel budget
// applies.
extern "C" int libraw_read_orientation(const uint8_t* data, size_t length, uint32_t* orientation,
                                       char* error, size_t error_size) {
  return guarded(error, error_size, [&]() -> int {
    auto processor = make_processor();
    if (open_buffer(*processor, data, length, error, error_size) != 0) return -1;
    *orientation = exif_orientation(processor->imgdata.sizes.flip);
    return 0;
  });
}

extern "C" int libraw_read_sensor_data(const uint8_t* data, size_t length, uint64_t max_pixels,
                                       libraw_sensor_data* out, char* error, size_t error_size) {
  return guarded(error, error_size, [&]() -> int {
    auto processor = make_processor();
    if (open_buffer(*processor, data, length, error, error_size) != 0) return -1;
    if (!within_budget(*processor, error, error_size)) return -1;
    const auto& s = processor->imgdata.sizes;
    // The caller's limit applies to the visible area alone, in addition to the shared budget
    // above.
    if (static_cast<uint64_t>(s.width) * s.height > max_pixels) {
      write_error(error, error_size, too_large_text(s.width, s.height).c_str());
      return -1;
    }
    int code = processor->unpack();
    if (code != LIBRAW_SUCCESS) {
      write_error(error, error_size, libraw_strerror(code));
      return -1;
    }
    const auto& raw = processor->imgdata.rawdata;
    const auto& colour = processor->imgdata.color;
    const unsigned width = s.width, height = s.height, top = s.top_margin, left = s.left_margin;
    const unsigned raw_width = s.raw_width;
    uint32_t channels = 0;
    // Each layout has an integer and a float pointer, and a later match overrides an earlier one.
    // If none is set, channels stays 0 and the call fails below.
    if (raw.raw_image || raw.float_image) channels = 1;
    if (raw.color3_image || raw.float3_image) channels = 3;
    if (raw.color4_image || raw.float4_image) channels = 4;
    // The visible rectangle must lie inside the raw frame, or the row copies would read past it:
    // top 20 plus height 4000 doesn't fit 4010 raw rows.
    if (channels == 0 || width == 0 || height == 0 || top + height > s.raw_height || left + width > raw_width) {
      write_error(error, error_size, libraw_strerror(LIBRAW_DATA_ERROR));
      return -1;
    }

    auto copy = std::make_unique<SensorCopy>();
    const size_t count = static_cast<size_t>(width) * height * channels;
    // LibRaw's raw pitch is in bytes per raw row.
    const size_t pitch = s.raw_pitch;
    const bool floats = raw.float_image || raw.float3_image || raw.float4_image;
    if (floats) {
      copy->floats.resize(count);
      const auto* base = reinterpret_cast<const uint8_t*>(
          raw.float_image ? static_cast<const void*>(raw.float_image)
                          : raw.float3_image ? static_cast<const void*>(raw.float3_image)
                                             : static_cast<const void*>(raw.float4_image));
      // Rows advance in bytes, the left margin in samples. With top 20, pitch 12288, left 8 and
      // one channel, the first row starts at byte 245760 + 32. The copy is packed without margins.
      for (unsigned y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const float*>(base + (top + y) * pitch) + left * channels;
        std::memcpy(&copy->floats[static_cast<size_t>(y) * width * channels], row, width * channels * sizeof(float));
      }
    } else {
      copy->integers.resize(count);
      const auto* base = reinterpret_cast<const uint8_t*>(
          raw.raw_image ? static_cast<const void*>(raw.raw_image)
                        : raw.color3_image ? static_cast<const void*>(raw.color3_image)
                                           : static_cast<const void*>(raw.color4_image));
      for (unsigned y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const uint16_t*>(base + (top + y) * pitch) + left * channels;
        std::memcpy(&copy->integers[static_cast<size_t>(y) * width * channels], row,
                    width * channels * sizeof(uint16_t));
      }
    }

    libraw_sensor_data result{};
    result.width = width;
    result.height = height;
    result.channels = channels;
    // Black is the common level plus the channel's own offset, so 512 and 3 give 515. White is the
    // same for all four.
    for (int c = 0; c < 4; ++c) {
      result.white_balance[c] = colour.cam_mul[c];
      result.black[c] = static_cast<float>(colour.black + colour.cblack[c]);
      result.white[c] = static_cast<float>(colour.maximum);
    }
    result.orientation = exif_orientation(s.flip);
    result.integer_samples = floats ? nullptr : copy->integers.data();
    result.float_samples = floats ? copy->floats.data() : nullptr;
    result.sample_count = count;
    // Ownership passes to the caller only here; an earlier exception still frees the copy. The
    // sample pointers stay valid because the object itself doesn't move.
    result.owner = copy.release();
    *out = result;
    return 0;
  });
}

// Clearing the pointers makes a second call on the same struct do nothing.
extern "C" void libraw_free_sensor_data(libraw_sensor_data* sensor) {
  if (!sensor || !sensor->owner) return;
  delete static_cast<SensorCopy*>(sensor->owner);
  sensor->owner = nullptr;
  sensor->integer_samples = nullptr;
  sensor->float_samples = nullptr;
}
