// The embedding model's status and download (its cancel lives with the shell's
// commands, beside the slot it sets).

#include "analysis/embeddings/embeddings.h"
#include "analysis/embeddings/model_store.h"
#include "app/commands.h"
#include "shell/update_coordination.h"
#include "shell/window_jobs.h"

namespace quorvel::app {

namespace {

// Exact comparison with the one accepted identifier; it runs inside the work, so an unknown model
// is reported as the command's outcome and not as an argument failure.
Status known_model(const std::string& model) {
  if (model != analysis::kModelId) return fail(analysis::kUnknownModel);
  return {};
}

}  // namespace

void register_model_commands(Registry& registry) {
  registry.add("get_ai_model_status", [](CommandContext& c) -> Result<Work> {
    auto model = QV_TRY(c.arg<std::string>("model"));
    return Work([model = std::move(model)]() -> Result<Json> {
      QV_CHECK(known_model(model));
      const auto spec = analysis::dinov2_small_spec();
      // The size is the expected one from the spec, not a measured one, so it is sent even when
      // the model is not installed.
      return Json{{"downloaded", analysis::installed_model_path(spec).has_value()}, {"sizeBytes", spec.expected_size}};
    });
  });
  registry.add("download_ai_model", [](CommandContext& c) -> Result<Work> {
    auto model = QV_TRY(c.arg<std::string>("model"));
    auto channel = QV_TRY(c.channel("onProgress"));
    auto slot = QV_TRY(c.state<shell::ModelDownloadSlot>("ModelDownloadSlot"));
    return Work([model = std::move(model), channel, slot]() -> Result<Json> {
      // Taken before the model check, so a refused permit is reported ahead of an unknown model,
      // and held for the whole download.
      auto permit = QV_TRY(shell::update_coordinator()->acquire_write_permit(false));
      QV_CHECK(known_model(model));
      auto cancel = shell::make_cancel_flag();
      // Puts this download's flag where cancel_ai_model_download finds it. The lock covers the
      // assignment alone, so a cancel can take it while the download runs.
      if (auto held = slot->cancel.lock()) **held = cancel;
      auto installed = analysis::download_model(analysis::dinov2_small_spec(), cancel, channel);
      // A download started meanwhile owns the slot now; its flag stays.
      if (auto held = slot->cancel.lock(); held && **held == cancel) **held = nullptr;
      // Looked at only after the slot was cleared, so a failed download does not leave its flag
      // behind.
      if (!installed) return std::move(installed).failure();
      return Json(nullptr);
    });
  });
}

}  // namespace quorvel::app
