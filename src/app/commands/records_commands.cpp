#include "app/commands.h"
#include "records/rating_packet.h"
#include "records/sidecar.h"
#include "records/sidecar_store.h"
#include "shell/update_coordination.h"

namespace quorvel::app {

namespace {

// A record as the pages receive it. Going through the compact text keeps every
// float at the shortest text of its 32-bit value (0.1, not 0.10000000149011612)
// whichever writer sends the reply.
Json sidecar_reply(const std::optional<records::Sidecar>& record) {
  if (!record) return Json();
  auto parsed = parse_json(records::write_sidecar_json(*record));
  return parsed ? std::move(*parsed) : Json();
}

Result<Work> load_sidecar(CommandContext& c) {
  auto image_path = QV_TRY(c.arg<std::string>("imagePath"));
  return Work([image_path]() -> Result<Json> {
    auto record = QV_TRY(records::load_sidecar_file(image_path));
    return sidecar_reply(record);
  });
}

Result<Work> load_sidecars(CommandContext& c) {
  auto image_paths = QV_TRY(c.arg<std::vector<std::string>>("paths"));
  return Work([image_paths]() -> Result<Json> {
    Json out = Json::object();
    for (const auto& [path, record] : records::load_sidecar_files(image_paths)) out[path] = sidecar_reply(record);
    return out;
  });
}

Result<Work> save_sidecar(CommandContext& c) {
  auto image_path = QV_TRY(c.arg<std::string>("imagePath"));
  auto data = QV_TRY(c.arg<Json>("data"));
  auto record = records::sidecar_from_value(data);
  if (!record) return c.argument_failure("data", record.error());
  return Work([image_path, received = std::move(*record)]() -> Result<Json> {
    auto permit = QV_TRY(shell::acquire_write_permit(/*allow_while_preparing=*/true));
    QV_CHECK(records::save_sidecar_record(image_path, received));
    return Json();
  });
}

Result<Work> delete_sidecar(CommandContext& c) {
  auto image_path = QV_TRY(c.arg<std::string>("imagePath"));
  return Work([image_path]() -> Result<Json> {
    auto permit = QV_TRY(shell::acquire_write_permit(/*allow_while_preparing=*/true));
    QV_CHECK(records::remove_sidecar_files(image_path));
    return Json();
  });
}

}  // namespace

void register_records_commands(Registry& registry) {
  records::prepare_xmp_toolkit();
  registry.add("load_sidecar", load_sidecar);
  registry.add("load_sidecars", load_sidecars);
  registry.add("save_sidecar", save_sidecar);
  registry.add("delete_sidecar", delete_sidecar);
}

}  // namespace quorvel::app
