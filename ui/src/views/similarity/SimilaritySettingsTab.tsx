// The settings window's similarity tab: one row per mode (algorithm, hash size, threshold),
// the place of the model controls, Apply and Reset, the notes and the model licences.

import { useState } from "react";
import { useI18n } from "../../i18n/useI18n";
import { slots } from "../slots";
import { MODEL_LICENSES } from "./modelLicenses";
import {
  clampThreshold,
  convertThreshold,
  defaultSimilaritySettings,
  HASH_SIZES,
  isEmbeddingAlgorithm,
  isHashAlgorithm,
  loadSimilaritySettings,
  MODE_LABELS,
  normalizeHashSize,
  saveSimilaritySettings,
  SIMILARITY_ALGORITHMS,
  SIMILARITY_MODES,
  thresholdRange,
  usesHashSize,
  type ModeSettings,
  type SimilarityAlgorithm,
  type SimilarityMode,
  type SimilaritySettings,
} from "./similaritySettings";
import "../settings/settings.css";

const ALGORITHM_LABELS: Record<SimilarityAlgorithm, string> = {
  dHash: "dHash（勾配）",
  aHash: "aHash（平均）",
  doubleGradient: "Double Gradient（縦横勾配）",
  vertGradient: "Vert Gradient（縦勾配）",
  aiCosine: "AI Cosine（MobileNetV3）",
  dinoV2SmallCosine: "AI Cosine（DINOv2-small）",
  exifDateTime: "EXIF 日時",
  exifGps: "EXIF 位置",
  exact: "Exact",
};

/** The threshold typed into the field: clamped, with anything not a number (or 0) as the minimum. */
export function thresholdFromInput(text: string, row: ModeSettings): number {
  const n = Number(text.trim() === "" ? Number.NaN : text);
  if (!Number.isFinite(n) || n === 0) return thresholdRange(row.algorithm, row.hashSize).min;
  return clampThreshold(n, row.algorithm, row.hashSize);
}

export function changeAlgorithm(row: ModeSettings, algorithm: SimilarityAlgorithm): ModeSettings {
  return { algorithm, hashSize: row.hashSize, threshold: convertThreshold(row, { algorithm, hashSize: row.hashSize }) };
}

export function changeHashSize(row: ModeSettings, size: number): ModeSettings {
  const hashSize = normalizeHashSize(size);
  return { algorithm: row.algorithm, hashSize, threshold: convertThreshold(row, { algorithm: row.algorithm, hashSize }) };
}

export function SimilaritySettingsTab() {
  const { t } = useI18n();
  const [settings, setSettings] = useState<SimilaritySettings>(loadSimilaritySettings);
  const [edited, setEdited] = useState(false);
  const ModelControls = slots.settingsModelControls;

  const update = (mode: SimilarityMode, row: ModeSettings) => {
    setSettings((s) => ({ ...s, [mode]: row }));
    setEdited(true);
  };
  const unit = (row: ModeSettings): string | null => {
    if (isEmbeddingAlgorithm(row.algorithm)) return "/ 99";
    if (row.algorithm === "exifDateTime") return t("settings.similarity.unit.minutes");
    if (row.algorithm === "exifGps") return t("settings.similarity.unit.meters");
    if (isHashAlgorithm(row.algorithm)) return `/ ${thresholdRange(row.algorithm, row.hashSize).max}`;
    return null;
  };

  return (
    <div className="p-settings__section p-similarity-settings">
      {SIMILARITY_MODES.map((mode) => {
        const row = settings[mode];
        const fixed = mode === "exact";
        const range = thresholdRange(row.algorithm, row.hashSize);
        const rowUnit = unit(row);
        return (
          <div key={mode} className="p-settings__field">
            <span className="p-settings__label">{t(MODE_LABELS[mode])}</span>
            <div className="p-settings__row">
              <select
                aria-label={`${t(MODE_LABELS[mode])} ${t("similar.algorithm")}`}
                value={row.algorithm}
                disabled={fixed}
                onChange={(event) => update(mode, changeAlgorithm(row, event.target.value as SimilarityAlgorithm))}
              >
                {SIMILARITY_ALGORITHMS.map((algorithm) => (
                  <option key={algorithm} value={algorithm}>
                    {ALGORITHM_LABELS[algorithm]}
                  </option>
                ))}
              </select>
              <select
                aria-label={`${t(MODE_LABELS[mode])} ${t("similar.hashSize")}`}
                value={row.hashSize}
                disabled={fixed || !usesHashSize(row.algorithm)}
                onChange={(event) => update(mode, changeHashSize(row, Number(event.target.value)))}
              >
                {HASH_SIZES.map((size) => (
                  <option key={size} value={size}>
                    {size}
                  </option>
                ))}
              </select>
              <input
                type="number"
                className="p-settings__number"
                aria-label={`${t(MODE_LABELS[mode])} ${t("similar.threshold")}`}
                min={range.min}
                max={range.max}
                step={1}
                value={row.threshold}
                disabled={fixed}
                onChange={(event) => update(mode, { ...row, threshold: thresholdFromInput(event.target.value, row) })}
              />
              {rowUnit !== null && <span>{rowUnit}</span>}
            </div>
            <span className="p-settings__hint">{t("settings.similarity.hint")}</span>
          </div>
        );
      })}

      {/* The model download controls of the high-accuracy model are drawn here by their own part. */}
      {ModelControls && <ModelControls />}

      <div className="p-settings__actions">
        <button
          type="button"
          className="c-button c-button--primary"
          disabled={!edited}
          onClick={() => {
            saveSimilaritySettings(settings);
            setEdited(false);
          }}
        >
          {t("settings.cache.apply")}
        </button>
        <button
          type="button"
          className="c-button"
          onClick={() => {
            const defaults = defaultSimilaritySettings();
            setSettings(defaults);
            saveSimilaritySettings(defaults);
            setEdited(false);
          }}
        >
          {t("settings.similarity.reset")}
        </button>
      </div>

      <div className="p-settings__notes">
        <p>{t("settings.similarity.desc.algorithm")}</p>
        <p>{t("settings.similarity.desc.hashSize")}</p>
        <p>{t("settings.similarity.desc.threshold")}</p>
      </div>

      <div className="p-settings__section">
        <span className="p-settings__heading">{t("settings.similarity.models")}</span>
        {MODEL_LICENSES.map((model) => (
          <details key={model.name} className="p-settings__license">
            <summary>
              {model.name} — {model.license}
            </summary>
            <p>
              {model.notice} / {model.source}
            </p>
            <pre className="p-settings__license-text">{model.text}</pre>
          </details>
        ))}
      </div>
    </div>
  );
}
