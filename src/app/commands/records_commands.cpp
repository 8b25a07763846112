/*
 * Registers the commands for sidecar records, XMP export, backups of edit data and image transfer.
 * Handlers convert arguments into records or enum values first, then return closures that call the
 * records functions. Loading and listing run without a write permit, while the closures that save,
 * delete, export, back up, restore or transfer obtain one before they start. Saving or deleting a
 * sidecar is permitted while an update is being prepared; the other writing commands ask for a
 * permit that excludes that phase.
 */
#include "app/commands.h"
#include "records/backup.h"
#include "records/rating_packet.h"
#include "records/sidecar.h"
#include "records/sidecar_store.h"
#include "records/transfer.h"
#include "records/xmp_export.h"
#include "shell/update_coordination.h"

namespace quorvel::app {

namespace {

// A record as the pages receive it. Going through the compact text keeps every
// float at the shortest text of its 32-bit value (0.1, not 0.10000000149011612)
// whichever writer sends the reply.
Json sidecar_reply(const std::optional<records::Sidecar>& record) {
  // No record is answered with JSON null, and so is text that fails to parse, so a page cannot
  // tell the two apart from this reply.
  if (!record) return Json();
  auto parsed = parse_json(records::write_sidecar_json(*record));
  return parsed ? std::move(*parsed) : Json();
}

Result<Work> load_sidecar(CommandContext& c) {
  auto image_path = QV_TRY(c.arg<std::string>("imagePath"));
  return Work([image_path]() -> Result<Json> {
    // A load failure ends the command with an error, whereas a successful load without a record
    // goes on and becomes null.
    auto record = QV_TRY(records::load_sidecar_file(image_path));
    return sidecar_reply(record);
  });
}

Result<Work> load_sidecars(CommandContext& c) {
  auto image_paths = QV_TRY(c.arg<std::vector<std::string>>("paths"));
  return Work([image_paths]() -> Result<Json> {
    Json out = Json::object();
    // Replies are keyed by path, and an entry without a record is written as null, not left out.
    // Assigning by key means that a path returned twice would keep its last record.
    for (const auto& [path, record] : records::load_sidecar_files(image_paths)) out[path] = sidecar_reply(record);
    return out;
  });
}

Result<Work> save_sidecar(CommandContext& c) {
  auto image_path = QV_TRY(c.arg<std::string>("imagePath"));
  auto data = QV_TRY(c.arg<Json>("data"));
  // Unreadable data is refused here, before the closure exists, so it cannot reach the stored
  // record.
  auto record = records::sidecar_from_value(data);
  if (!record) return c.argument_failure("data", record.error());
  return Work([image_path, received = std::move(*record)]() -> Result<Json> {
    // True, unlike in the bulk commands below: a sidecar can still be saved during the preparation
    // of an update. With false, an edit sent in that phase would be refused.
    auto permit = QV_TRY(shell::acquire_write_permit(/*allow_while_preparing=*/true));
    QV_CHECK(records::save_sidecar_record(image_path, received));
    return Json();
  });
}

Result<Work> delete_sidecar(CommandContext& c) {
  auto image_path = QV_TRY(c.arg<std::string>("imagePath"));
  return Work([image_path]() -> Result<Json> {
    auto permit = QV_TRY(shell::acquire_write_permit(/*allow_while_preparing=*/true));
    QV_CHECK(records::delete_sidecar_record(image_path));
    return Json();
  });
}

Result<Work> export_xmp(CommandContext& c) {
  auto values = QV_TRY(c.arg<std::vector<Json>>("items"));
  auto output_dir = QV_TRY(c.arg<std::string>("outputDir"));
  std::vector<records::XmpExportItem> items;
  // Converts the whole list before any work: if the third of five items is unreadable, the command
  // fails and none of the five is exported. An empty list passes and leaves the outcome to the
  // export function.
  for (const auto& value : values) {
    auto item = records::xmp_export_item_from_value(value);
    if (!item) return c.argument_failure("items", item.error());
    items.push_back(std::move(*item));
  }
  return Work([items = std::move(items), output_dir]() -> Result<Json> {
    auto permit = QV_TRY(shell::acquire_write_permit(/*allow_while_preparing=*/false));
    return Json(QV_TRY(records::export_xmp_files(items, output_dir)));
  });
}

Result<Work> create_backup(CommandContext& c) {
  auto folder = QV_TRY(c.arg<std::string>("folder"));
  return Work([folder]() -> Result<Json> {
    auto permit = QV_TRY(shell::acquire_write_permit(/*allow_while_preparing=*/false));
    return Json(QV_TRY(records::backup_edit_data(folder)));
  });
}

Result<Work> list_backups(CommandContext& c) {
  auto folder = QV_TRY(c.arg<std::string>("folder"));
  return Work([folder]() -> Result<Json> {
    // Starts as an array so that a folder without backups gives [] and not null.
    Json out = Json::array();
    for (const auto& info : records::list_edit_data_backups(folder)) out.push_back(records::backup_info_json(info));
    return out;
  });
}

Result<Work> restore_backup(CommandContext& c) {
  auto folder = QV_TRY(c.arg<std::string>("folder"));
  auto backup_path = QV_TRY(c.arg<std::string>("backupPath"));
  return Work([folder, backup_path]() -> Result<Json> {
    // Held across the whole restore, which ends in a plain null reply; a refusal leaves the folder
    // as it was.
    auto permit = QV_TRY(shell::acquire_write_permit(/*allow_while_preparing=*/false));
    QV_CHECK(records::restore_edit_data_backup(folder, backup_path));
    return Json();
  });
}

Result<Work> delete_backup(CommandContext& c) {
  auto backup_path = QV_TRY(c.arg<std::string>("backupPath"));
  return Work([backup_path]() -> Result<Json> {
    auto permit = QV_TRY(shell::acquire_write_permit(/*allow_while_preparing=*/false));
    QV_CHECK(records::delete_edit_data_backup(backup_path));
    return Json();
  });
}

Result<Work> transfer_images(CommandContext& c) {
  auto image_paths = QV_TRY(c.arg<std::vector<std::string>>("paths"));
  auto destination = QV_TRY(c.arg<std::string>("destination"));
  auto mode_text = QV_TRY(c.arg<std::string>("mode"));
  // Left unset on purpose of the chain below: two branches assign it and the third returns, so the
  // closure never captures an undefined mode. The comparison is case-sensitive, so "Move" is
  // refused.
  records::TransferMode mode;
  if (mode_text == "move") mode = records::TransferMode::move;
  else if (mode_text == "copy") mode = records::TransferMode::copy;
  else return c.argument_failure("mode", "unknown variant `" + mode_text + "`, expected `copy` or `move`");
  return Work([image_paths, destination, mode]() -> Result<Json> {
    auto permit = QV_TRY(shell::acquire_write_permit(/*allow_while_preparing=*/false));
    return Json(QV_TRY(records::transfer_images_body(image_paths, destination, mode)));
  });
}

}  // namespace

void register_records_commands(Registry& registry) {
  registry.add("load_sidecar", load_sidecar);
  registry.add("load_sidecars", load_sidecars);
  registry.add("save_sidecar", save_sidecar);
  registry.add("delete_sidecar", delete_sidecar);
  registry.add("export_xmp", export_xmp);
  registry.add("create_backup", create_backup);
  registry.add("list_backups", list_backups);
  registry.add("restore_backup", restore_backup);
  registry.add("delete_backup", delete_backup);
  registry.add("transfer_images", transfer_images);
}

}  // namespace quorvel::app
