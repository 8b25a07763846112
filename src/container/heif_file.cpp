#include "container/heif_file.h"

#include <cstdint>

#include "container/file_reads.h"

namespace quorvel::pipeline {

namespace {

// libheif refuses images wider or taller than this before decoding them.
constexpr int kMaxSide = 32768;

HeifLibrary g_heif{};

}  // namespace

Result<const HeifLibrary*> heif_library() {
  return open_library_table(g_heif, kHeifLibrary);
}

const HeifLibrary& heif() { return g_heif; }

Failure heif_failure(const heif_error& e) { return fail(e.message ? e.message : "HEIF error"); }

Result<std::pair<HeifContext, HeifHandle>> open_heif_primary(std::string_view bytes) {
  const HeifLibrary& lib = *QV_TRY(heif_library());
  HeifContext context(lib.heif_context_alloc());
  if (!context) return fail(kOutOfMemory);
  lib.heif_context_set_maximum_image_size_limit(context.get(), kMaxSide);
  heif_error e = lib.heif_context_read_from_memory_without_copy(context.get(), bytes.data(), bytes.size(), nullptr);
  if (e.code != heif_error_Ok) return heif_failure(e);
  heif_image_handle* raw = nullptr;
  e = lib.heif_context_get_primary_image_handle(context.get(), &raw);
  if (e.code != heif_error_Ok) return heif_failure(e);
  return std::pair<HeifContext, HeifHandle>(std::move(context), HeifHandle(raw));
}

std::optional<std::string> heif_exif(std::string_view bytes) {
  auto opened = open_heif_primary(bytes);
  if (!opened) return std::nullopt;
  heif_image_handle* handle = opened->second.get();
  const HeifLibrary& lib = heif();
  heif_item_id id = 0;
  if (lib.heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", &id, 1) < 1) return std::nullopt;
  const size_t size = lib.heif_image_handle_get_metadata_size(handle, id);
  if (size < 4 || size > kMaxFileBytes) return std::nullopt;
  std::string data(size, '\0');
  if (lib.heif_image_handle_get_metadata(handle, id, data.data()).code != heif_error_Ok) return std::nullopt;
  // The block starts with the offset of the TIFF header behind these 4 bytes.
  const std::uint32_t offset = (std::uint32_t(std::uint8_t(data[0])) << 24) | (std::uint8_t(data[1]) << 16) |
                               (std::uint8_t(data[2]) << 8) | std::uint8_t(data[3]);
  if (offset > size - 4) return std::nullopt;
  return data.substr(4 + offset);
}

}  // namespace quorvel::pipeline
