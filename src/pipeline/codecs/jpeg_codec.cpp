#include "pipeline/codecs/jpeg_codec.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
#include <jerror.h>

#include "pipeline/codecs/jpeg_eighth.h"

namespace quorvel::pipeline {

namespace {

// A progressive file can declare any number of scans, each one a pass over the
// whole coefficient buffer; real photographs use a dozen or so.
constexpr int kMaxScans = 256;

struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void error_exit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

// Warnings are ignored, except the end of the data in the middle of the
// image: libjpeg would fill the rest with grey and call it a picture.
void emit_message(j_common_ptr cinfo, int level) {
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) error_exit(cinfo);
}

void limit_scans(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number > kMaxScans) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::snprintf(err->message, sizeof err->message, "JPEG has more than %d scans", kMaxScans);
    std::longjmp(err->jump, 1);
  }
}

// One decompressor over a byte buffer. Every libjpeg call that can fail sits
// inside a function that has set the jump point (`setjmp` must be in the
// calling frame), so the steps are written inline in each decoder below.
struct Decompressor {
  jpeg_decompress_struct cinfo{};
  ErrorManager err{};
  jpeg_progress_mgr progress{};
  bool created = false;

  void create(std::string_view bytes, const DecodeLimits& limits) {
    cinfo.err = jpeg_std_error(&err.base);
    err.base.error_exit = error_exit;
    err.base.emit_message = emit_message;
    err.message[0] = '\0';
    jpeg_create_decompress(&cinfo);
    created = true;
    cinfo.mem->max_memory_to_use = static_cast<long>(limits.max_bytes);
    progress.progress_monitor = limit_scans;
    cinfo.progress = &progress;
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
  }
  ~Decompressor() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

std::string message_of(const ErrorManager& err) {
  return err.message[0] ? std::string(err.message) : std::string("JPEG decoding failed");
}

// Reads every scanline into `out`; false when fewer rows came than promised.
bool read_scanlines(jpeg_decompress_struct& cinfo, Raster& out) {
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out.row(cinfo.output_scanline);
    if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) return false;
  }
  return true;
}

// Adobe writes CMYK inverted; either way the plain product gives RGB.
void cmyk_to_rgb(const std::vector<std::uint8_t>& cmyk, Raster& out, bool inverted) {
  const std::size_t pixels = std::size_t(out.width()) * out.height();
  std::uint8_t* o = out.data();
  for (std::size_t i = 0; i < pixels; ++i) {
    unsigned c = cmyk[i * 4], m = cmyk[i * 4 + 1], y = cmyk[i * 4 + 2], k = cmyk[i * 4 + 3];
    if (!inverted) {
      c = 255 - c; m = 255 - m; y = 255 - y; k = 255 - k;
    }
    o[i * 3] = static_cast<std::uint8_t>(c * k / 255);
    o[i * 3 + 1] = static_cast<std::uint8_t>(m * k / 255);
    o[i * 3 + 2] = static_cast<std::uint8_t>(y * k / 255);
  }
}

}  // namespace

// Each decoder keeps everything it changes in a state object owned by its
// caller and runs the libjpeg calls in a function of its own that sets the jump
// point; after a longjmp nothing in that frame is read again, and no object with
// a destructor is alive in it at a libjpeg call.

namespace {

struct HeaderRun {
  Decompressor d;
  JpegHeader header;
};

bool run_header(HeaderRun& s, std::string_view bytes) {
  if (setjmp(s.d.err.jump)) return false;
  s.d.create(bytes, DecodeLimits{});
  jpeg_read_header(&s.d.cinfo, TRUE);
  s.header = JpegHeader{s.d.cinfo.image_width, s.d.cinfo.image_height, s.d.cinfo.num_components};
  return true;
}

struct ScaledRun {
  Decompressor d;
  DecodeLimits limits;
  Raster out;
};

bool allocate_output(Raster& out, const jpeg_decompress_struct& cinfo, Channels channels) {
  auto allocated = Raster::allocate(cinfo.output_width, cinfo.output_height, channels, Sample::u8);
  if (!allocated) return false;
  out = std::move(*allocated);
  return true;
}

bool run_scaled(ScaledRun& s, std::string_view bytes, std::uint32_t requested) {
  if (setjmp(s.d.err.jump)) return false;
  auto& cinfo = s.d.cinfo;
  s.d.create(bytes, s.limits);
  jpeg_read_header(&cinfo, TRUE);
  if (!check_budget(s.limits, cinfo.image_width, cinfo.image_height, 1).ok()) return false;
  const std::uint32_t long_side = std::max(cinfo.image_width, cinfo.image_height);
  cinfo.out_color_space = JCS_RGB;
  cinfo.scale_denom = 8;
  cinfo.scale_num = (long_side >> 3) >= requested ? 1 : (long_side >> 2) >= requested ? 2
                  : (long_side >> 1) >= requested ? 4 : 8;
  jpeg_calc_output_dimensions(&cinfo);
  if (!check_budget(s.limits, cinfo.output_width, cinfo.output_height, 3).ok()) return false;
  if (!allocate_output(s.out, cinfo, Channels::rgb)) return false;
  jpeg_start_decompress(&cinfo);
  if (cinfo.output_components != 3 || cinfo.output_width != s.out.width() || cinfo.output_height != s.out.height())
    return false;
  if (!read_scanlines(cinfo, s.out)) return false;
  jpeg_finish_decompress(&cinfo);
  return s.out.size_bytes() >= std::size_t(cinfo.output_width) * cinfo.output_height * 3;
}

struct FullRun {
  Decompressor d;
  DecodeLimits limits;
  Raster out;
  std::vector<std::uint8_t> cmyk;
  bool four = false;
  bool inverted = false;
  std::string failure;  // set for failures of our own (budget, memory)
};

bool run_full(FullRun& s, std::string_view bytes) {
  if (setjmp(s.d.err.jump)) return false;
  auto& cinfo = s.d.cinfo;
  s.d.create(bytes, s.limits);
  jpeg_save_markers(&cinfo, JPEG_APP0 + 14, 0xFFFF);
  jpeg_read_header(&cinfo, TRUE);
  s.four = cinfo.num_components == 4;
  const bool grey = cinfo.jpeg_color_space == JCS_GRAYSCALE;
  {
    Status budget = check_budget(s.limits, cinfo.image_width, cinfo.image_height, s.four ? 4 : grey ? 1 : 3);
    if (!budget) {
      s.failure = budget.error();
      return false;
    }
  }
  cinfo.out_color_space = s.four ? JCS_CMYK : grey ? JCS_GRAYSCALE : JCS_RGB;
  s.inverted = cinfo.saw_Adobe_marker;
  jpeg_calc_output_dimensions(&cinfo);
  if (!allocate_output(s.out, cinfo, s.four || !grey ? Channels::rgb : Channels::grey)) {
    s.failure = kOutOfMemory;
    return false;
  }
  if (s.four) {
    try {
      s.cmyk.resize(std::size_t(s.out.width()) * s.out.height() * 4);
    } catch (const std::bad_alloc&) {
      s.failure = kOutOfMemory;
      return false;
    }
  }
  jpeg_start_decompress(&cinfo);
  if (cinfo.output_width != s.out.width() || cinfo.output_height != s.out.height() ||
      cinfo.output_components != (s.four ? 4 : static_cast<int>(s.out.channel_count()))) {
    s.failure = "JPEG decoding failed";
    return false;
  }
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = s.four ? s.cmyk.data() + std::size_t(cinfo.output_scanline) * s.out.width() * 4
                          : s.out.row(cinfo.output_scanline);
    if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) {
      s.failure = "Premature end of JPEG file";
      return false;
    }
  }
  jpeg_finish_decompress(&cinfo);
  return true;
}

}  // namespace

Result<JpegHeader> read_jpeg_header(std::string_view bytes) {
  HeaderRun s;
  if (!run_header(s, bytes)) return fail(message_of(s.d.err));
  return s.header;
}

std::optional<Raster> decode_jpeg_scaled(std::string_view bytes, std::uint32_t requested) {
  if (bytes.size() < 2 || static_cast<std::uint8_t>(bytes[0]) != 0xFF || static_cast<std::uint8_t>(bytes[1]) != 0xD8)
    return std::nullopt;
  if (auto eighth = decode_jpeg_eighth(bytes, requested)) return eighth;
  ScaledRun s;
  if (!run_scaled(s, bytes, requested)) return std::nullopt;
  return std::move(s.out);
}

Result<Raster> decode_jpeg(std::string_view bytes, const DecodeLimits& limits) {
  FullRun s;
  s.limits = limits;
  if (!run_full(s, bytes)) return fail(s.failure.empty() ? message_of(s.d.err) : s.failure);
  if (s.four) cmyk_to_rgb(s.cmyk, s.out, s.inverted);
  return std::move(s.out);
}

Result<std::string> encode_jpeg(const Raster& image, int quality) { return encode_jpeg(image, quality, {}); }

Result<std::string> encode_jpeg(const Raster& image, int quality, const JpegEncodeOptions& options) {
  if (image.sample() != Sample::u8 || (image.channels() != Channels::rgb && image.channels() != Channels::grey))
    return fail("The JPEG encoder does not support the color type " + layout_name(image.channels(), image.sample()));
  JpegRowEncoder encoder;
  QV_CHECK(encoder.start(image.width(), image.height(), image.channels() == Channels::rgb, quality, options));
  for (std::uint32_t y = 0; y < image.height(); ++y) QV_CHECK(encoder.write_row(image.row(y)));
  return encoder.finish();
}

// ---------------------------------------------------------------- row encoder

struct JpegRowEncoder::State {
  jpeg_compress_struct cinfo{};
  ErrorManager err{};
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  bool created = false;
  ~State() {
    if (created) jpeg_destroy_compress(&cinfo);
    std::free(buffer);
  }
};

namespace {

// Each step sets its own jump point, so that an error inside libjpeg comes
// back to the step that called it.
bool run_start(JpegRowEncoder::State& s, std::uint32_t width, std::uint32_t height, bool rgb, int quality,
               const JpegEncodeOptions& options) {
  s.cinfo.err = jpeg_std_error(&s.err.base);
  s.err.base.error_exit = error_exit;
  if (setjmp(s.err.jump)) return false;
  jpeg_create_compress(&s.cinfo);
  s.created = true;
  jpeg_mem_dest(&s.cinfo, &s.buffer, &s.size);
  s.cinfo.image_width = width;
  s.cinfo.image_height = height;
  s.cinfo.input_components = rgb ? 3 : 1;
  s.cinfo.in_color_space = rgb ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&s.cinfo);
  jpeg_set_quality(&s.cinfo, std::clamp(quality, 1, 100), options.force_baseline ? TRUE : FALSE);
  if (options.full_chroma)
    for (int c = 0; c < s.cinfo.num_components && c < 3; ++c) {
      s.cinfo.comp_info[c].h_samp_factor = 1;
      s.cinfo.comp_info[c].v_samp_factor = 1;
    }
  jpeg_start_compress(&s.cinfo, TRUE);
  return true;
}

bool run_write(JpegRowEncoder::State& s, const std::uint8_t* row) {
  if (setjmp(s.err.jump)) return false;
  JSAMPROW line = const_cast<JSAMPROW>(row);
  jpeg_write_scanlines(&s.cinfo, &line, 1);
  return true;
}

bool run_finish(JpegRowEncoder::State& s) {
  if (setjmp(s.err.jump)) return false;
  jpeg_finish_compress(&s.cinfo);
  return true;
}

}  // namespace

JpegRowEncoder::JpegRowEncoder() = default;
JpegRowEncoder::~JpegRowEncoder() = default;

Status JpegRowEncoder::start(std::uint32_t width, std::uint32_t height, bool rgb, int quality,
                             const JpegEncodeOptions& options) {
  state_ = std::make_unique<State>();
  if (!run_start(*state_, width, height, rgb, quality, options)) return fail(message_of(state_->err));
  return {};
}

Status JpegRowEncoder::write_row(const std::uint8_t* row) {
  if (!run_write(*state_, row)) return fail(message_of(state_->err));
  return {};
}

Result<std::string> JpegRowEncoder::finish() {
  if (!run_finish(*state_)) return fail(message_of(state_->err));
  try {
    return std::string(reinterpret_cast<const char*>(state_->buffer), state_->size);
  } catch (const std::bad_alloc&) {
    return fail(kOutOfMemory);
  }
}

// ---------------------------------------------------------------- row decoder

struct JpegRowDecoder::State {
  Decompressor d;
  DecodeLimits limits;
  std::string failure;
  std::vector<std::uint8_t> staging_buffer, rows_buffer;
  std::uint8_t* staging = nullptr;  // kRowsAtOnce rows, each 8 bytes past a 16-byte boundary
};

namespace {

// libjpeg-turbo's colour conversion writes a row that starts on a 16-byte
// boundary with non-temporal stores, which go around the caches: a row read
// right after it is decoded would come back from memory. Such a row is
// decoded into a staging row 8 bytes past a boundary, and copied.
constexpr std::uint32_t kRowsAtOnce = 4;
bool on_boundary(const std::uint8_t* p) { return reinterpret_cast<std::uintptr_t>(p) % 16 == 0; }
std::size_t staging_stride(std::size_t row_bytes) { return (row_bytes + 15) / 16 * 16; }

// `bytes` of `buffer`, starting 8 bytes past a 16-byte boundary. May throw std::bad_alloc.
std::uint8_t* past_boundary(std::vector<std::uint8_t>& buffer, std::size_t bytes) {
  buffer.resize(bytes + 24);
  std::uint8_t* p = buffer.data();
  return p + (24 - reinterpret_cast<std::uintptr_t>(p) % 16) % 16;
}

bool run_open(JpegRowDecoder::State& s, std::string_view bytes) {
  if (setjmp(s.d.err.jump)) return false;
  auto& cinfo = s.d.cinfo;
  s.d.create(bytes, s.limits);
  jpeg_read_header(&cinfo, TRUE);
  if (cinfo.num_components != 3 || cinfo.jpeg_color_space == JCS_GRAYSCALE) {
    s.failure = "not a three-component JPEG";
    return false;
  }
  if (Status budget = check_budget(s.limits, cinfo.image_width, cinfo.image_height, 3); !budget) {
    s.failure = budget.error();
    return false;
  }
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  if (cinfo.output_components != 3) {
    s.failure = "JPEG decoding failed";
    return false;
  }
  return true;
}

bool run_read(JpegRowDecoder::State& s, std::uint8_t* rgb, std::uint32_t rows) {
  if (setjmp(s.d.err.jump)) return false;
  const std::size_t row_bytes = std::size_t(s.d.cinfo.output_width) * 3;
  for (std::uint32_t done = 0; done < rows;) {
    JSAMPROW lines[kRowsAtOnce];
    const std::uint32_t asked = std::min(rows - done, kRowsAtOnce);
    for (std::uint32_t i = 0; i < asked; ++i) {
      std::uint8_t* row = rgb + (done + i) * row_bytes;
      lines[i] = on_boundary(row) ? s.staging + i * staging_stride(row_bytes) : row;
    }
    const JDIMENSION got = jpeg_read_scanlines(&s.d.cinfo, lines, asked);
    if (got == 0) {
      s.failure = "Premature end of JPEG file";
      return false;
    }
    for (std::uint32_t i = 0; i < got; ++i) {
      std::uint8_t* row = rgb + (done + i) * row_bytes;
      if (lines[i] != row) std::memcpy(row, lines[i], row_bytes);
    }
    done += got;
  }
  return true;
}

}  // namespace

JpegRowDecoder::JpegRowDecoder() = default;
JpegRowDecoder::~JpegRowDecoder() = default;

Status JpegRowDecoder::open(std::string_view bytes, const DecodeLimits& limits) {
  state_ = std::make_unique<State>();
  state_->limits = limits;
  if (!run_open(*state_, bytes))
    return fail(state_->failure.empty() ? message_of(state_->d.err) : state_->failure);
  try {
    state_->staging = past_boundary(state_->staging_buffer, staging_stride(std::size_t(width()) * 3) * kRowsAtOnce);
  } catch (const std::bad_alloc&) {
    return fail(kOutOfMemory);
  }
  return {};
}

std::uint32_t JpegRowDecoder::width() const { return state_->d.cinfo.output_width; }
std::uint32_t JpegRowDecoder::height() const { return state_->d.cinfo.output_height; }

Result<const std::uint8_t*> JpegRowDecoder::next_rows(std::uint32_t rows) {
  std::uint8_t* held;
  try {
    held = past_boundary(state_->rows_buffer, std::size_t(width()) * 3 * rows);
  } catch (const std::bad_alloc&) {
    return fail(kOutOfMemory);
  }
  QV_CHECK(read_rows(held, rows));
  return static_cast<const std::uint8_t*>(held);
}

Status JpegRowDecoder::read_rows(std::uint8_t* rgb, std::uint32_t rows) {
  if (!run_read(*state_, rgb, rows)) return fail(state_->failure.empty() ? message_of(state_->d.err) : state_->failure);
  return {};
}

}  // namespace quorvel::pipeline
