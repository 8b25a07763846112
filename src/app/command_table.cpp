/*
 * Holds the fixed list of commands and finds a row by its exact name. The table is a compile-time
 * constant, so lookups need no lock and the returned pointers stay valid for the whole run.
 * find_command_info answers null for an unknown name, which callers have to test before using the
 * row.
 */
#include "app/command_table.h"

namespace quorvel::app {

namespace {
using K = CommandKind;
using P = WritePermit;

// The array type fixes the number of rows at kCommandCount. One row too many does not compile, but
// one too few leaves a last row with an empty name, so change the count together with the rows.
// Row order does not affect which command a lookup finds, as long as names stay unique; with a
// duplicate, the first row would win. The permit column has to match what the handler does:
// save_similar_groups is marked taken, and its work acquires the write permit before saving.
constexpr std::array<CommandInfo, kCommandCount> kTable = {{
    {"begin_update_job", "shell", K::sync, P::none},
    {"end_update_job", "shell", K::sync, P::none},
    {"try_begin_preparation", "shell", K::sync, P::none},
    {"seal_preparation", "shell", K::sync, P::none},
    {"cancel_preparation", "shell", K::sync, P::none},
    {"get_cache_config", "shell", K::sync, P::none},
    {"set_cache_config", "shell", K::sync, P::taken},
    {"get_cache_stats", "shell", K::sync, P::none},
    {"clear_cache", "shell", K::sync, P::taken},
    {"get_cache_location", "shell", K::sync, P::none},
    {"set_cache_location", "shell", K::async, P::taken},
    {"update_menu_language", "shell", K::sync, P::none},
    {"check_file_exists", "pipeline", K::sync, P::none},
    {"bring_contact_sheet_to_front", "shell", K::sync, P::none},
    {"open_devtools", "shell", K::sync, P::none},
    {"cancel_ai_model_download", "shell", K::sync, P::none},
    {"pick_directory", "browser", K::async, P::none},
    {"find_dropped_directory", "browser", K::async, P::none},
    {"browse_directory", "browser", K::async, P::none},
    {"refresh_directory", "browser", K::async, P::none},
    {"list_subdirectories", "browser", K::async, P::none},
    {"reveal_directory", "browser", K::async, P::none},
    {"reveal_file", "browser", K::async, P::none},
    {"rename_directory", "browser", K::async, P::taken},
    {"trash_directory", "browser", K::async, P::taken},
    {"trash_images", "browser", K::async, P::taken},
    {"read_exif", "browser", K::async, P::none},
    {"read_exif_index", "browser", K::async, P::none},
    {"load_sidecar", "records", K::sync, P::none},
    {"load_sidecars", "records", K::async, P::none},
    {"save_sidecar", "records", K::sync, P::taken_while_preparing},
    {"delete_sidecar", "records", K::sync, P::taken_while_preparing},
    {"export_xmp", "records", K::async, P::taken},
    {"create_backup", "records", K::sync, P::taken},
    {"list_backups", "records", K::sync, P::none},
    {"restore_backup", "records", K::sync, P::taken},
    {"delete_backup", "records", K::sync, P::taken},
    {"transfer_images", "records", K::async, P::taken},
    {"get_thumbnail", "pipeline", K::async, P::none},
    {"decode_raw_for_display", "pipeline", K::async, P::none},
    {"develop_generic_preview", "pipeline", K::async, P::none},
    {"compute_histogram", "pipeline", K::async, P::none},
    {"detect_horizon", "pipeline", K::async, P::none},
    {"check_export_support", "pipeline", K::async, P::none},
    {"export_image", "pipeline", K::async, P::taken},
    {"overwrite_image", "pipeline", K::async, P::taken},
    {"get_focus_warnings", "analysis", K::async, P::none},
    {"flush_focus_cache", "analysis", K::async, P::taken_while_preparing},
    {"begin_similar_grouping", "analysis", K::sync, P::none},
    {"cancel_similar_grouping", "analysis", K::sync, P::none},
    {"group_similar_images", "analysis", K::async, P::taken},
    {"load_similar_groups", "analysis", K::sync, P::none},
    {"save_similar_groups", "analysis", K::sync, P::taken},
    {"get_ai_model_status", "analysis", K::sync, P::none},
    {"download_ai_model", "analysis", K::async, P::taken},
    {"get_nikon_info", "nikon", K::async, P::none},
    {"develop_nikon_preview", "nikon", K::async, P::none},
    {"export_nksc", "nikon", K::async, P::taken},
}};
}  // namespace

const std::array<CommandInfo, kCommandCount>& command_table() { return kTable; }

const CommandInfo* find_command_info(std::string_view name) {
  // The bounds are the shortest and longest names in the table: read_exif has 9 bytes and
  // bring_contact_sheet_to_front has 28. A command outside that range would not be found until the
  // bounds are widened, even with a row of its own.
  if (name.size() < 9 || name.size() > 28) return nullptr;
  // A linear scan over the rows; comparing sizes first skips the text comparison for names of
  // another length.
  for (const auto& info : kTable)
    if (info.name.size() == name.size() && info.name == name) return &info;
  return nullptr;
}

}  // namespace quorvel::app
