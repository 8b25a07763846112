#pragma once
// A HEIF or AVIF file as libheif opens it: the primary image's handle, and the
// EXIF block stored beside it. The decoder and the container-EXIF reader both
// start here.

#include <libheif/heif.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/opened_library.h"
#include "core/result.h"

namespace quorvel::pipeline {

// libheif, opened when a HEIF or AVIF file is first read rather than linked
// (core/opened_library.h): it brings eight codec libraries, most of them
// encoders, that a folder without such files never needs.
#define QV_HEIF_FUNCTIONS(F)                                                                                    \
  F(heif_context_alloc) \
  F(heif_context_free) \
  F(heif_context_get_primary_image_handle) \
  F(heif_context_read_from_memory_without_copy) \
  F(heif_context_set_maximum_image_size_limit) \
  F(heif_decode_image) \
  F(heif_decoding_options_alloc) \
  F(heif_decoding_options_free) \
  F(heif_image_get_bits_per_pixel_range) \
  F(heif_image_get_height) \
  F(heif_image_get_plane) \
  F(heif_image_get_plane_readonly) \
  F(heif_image_get_width) \
  F(heif_image_handle_get_height) \
  F(heif_image_handle_get_list_of_metadata_block_IDs) \
  F(heif_image_handle_get_luma_bits_per_pixel) \
  F(heif_image_handle_get_metadata) \
  F(heif_image_handle_get_metadata_size) \
  F(heif_image_handle_get_nclx_color_profile) \
  F(heif_image_handle_get_raw_color_profile) \
  F(heif_image_handle_get_raw_color_profile_size) \
  F(heif_image_handle_get_width) \
  F(heif_image_handle_has_alpha_channel) \
  F(heif_image_handle_release) \
  F(heif_image_release) \
  F(heif_nclx_color_profile_free)
QV_LIBRARY_TABLE(HeifLibrary, QV_HEIF_FUNCTIONS);

// The library's soname: the package depends on it by name, as no link does.
inline constexpr const char* kHeifLibrary = "libheif.so.1";

// The opened library, or why it cannot be opened.
Result<const HeifLibrary*> heif_library();
// The opened library, wherever a libheif object exists (open_heif_primary
// opened it to make the first).
const HeifLibrary& heif();

// Each libheif object, released by its own function.
struct HeifRelease {
  void operator()(heif_context* c) const { heif().heif_context_free(c); }
  void operator()(heif_image_handle* h) const { heif().heif_image_handle_release(h); }
  void operator()(heif_image* i) const { heif().heif_image_release(i); }
  void operator()(heif_decoding_options* o) const { heif().heif_decoding_options_free(o); }
  void operator()(heif_color_profile_nclx* n) const { heif().heif_nclx_color_profile_free(n); }
};
template <class T>
using HeifPtr = std::unique_ptr<T, HeifRelease>;
using HeifContext = HeifPtr<heif_context>;
using HeifHandle = HeifPtr<heif_image_handle>;

Failure heif_failure(const heif_error& e);

// The context reads from `bytes` without copying; they must outlive it.
Result<std::pair<HeifContext, HeifHandle>> open_heif_primary(std::string_view bytes);

// The TIFF-structured EXIF block of the primary image, when there is one.
std::optional<std::string> heif_exif(std::string_view bytes);

}  // namespace quorvel::pipeline
