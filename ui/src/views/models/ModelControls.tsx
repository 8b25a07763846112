// The settings window's row for the high-accuracy model: whether it is downloaded, a download
// button with its progress, and a cancel while it runs.

import { useState } from "react";
import {
  cancelAiModelDownload,
  DOWNLOADABLE_MODEL_ID,
  downloadAiModel,
  getAiModelStatus,
  type ModelStatus,
} from "../../api/commands";
import { useI18n } from "../../i18n/useI18n";
import { modelSizeMb } from "./modelSize";
import { errorText } from "../../lib/errorText";
import { useLoader } from "../../lib/useLoader";
import "../settings/settings.css";

export function ModelControls() {
  const { t } = useI18n();
  const [status, setStatus] = useState<ModelStatus | null>(null);
  const [percent, setPercent] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);

  useLoader(() => getAiModelStatus(DOWNLOADABLE_MODEL_ID), [], {
    onAnswer: setStatus,
    onFailure: (failure) => setError(errorText(failure)),
  });

  const download = async () => {
    setError(null);
    setPercent(0);
    try {
      await downloadAiModel(DOWNLOADABLE_MODEL_ID, (value) => setPercent(value));
    } catch (failure) {
      setError(errorText(failure));
    }
    setPercent(null);
    try {
      setStatus(await getAiModelStatus(DOWNLOADABLE_MODEL_ID));
    } catch {
      // The earlier status stays.
    }
  };

  let text: string | null = null;
  if (percent !== null) text = t("settings.similarity.model.downloading", { percent });
  else if (status?.downloaded) text = t("settings.similarity.model.downloaded");
  else if (status) text = t("settings.similarity.model.notDownloaded", { size: modelSizeMb(status.sizeBytes) });

  return (
    <div className="p-settings__model">
      <div className="p-settings__row">
        <span className="p-settings__model-label">{t("settings.similarity.model.label")}</span>
        {text !== null && <span className="p-settings__model-status">{text}</span>}
        {percent !== null ? (
          <button type="button" className="c-button p-settings__model-button" onClick={() => void cancelAiModelDownload().catch(() => {})}>
            {t("common.cancel")}
          </button>
        ) : (
          status &&
          !status.downloaded && (
            <button type="button" className="c-button p-settings__model-button" onClick={() => void download()}>
              {t("settings.similarity.model.download")}
            </button>
          )
        )}
      </div>
      {error !== null && <p className="p-settings__hint">{error}</p>}
    </div>
  );
}
