// The "補正" panel: free rotation with automatic levelling, fill, crop aspect, crop mode and
// reset. It only changes the current image's record in the main store.

import { useState } from "react";
import { detectHorizon, withUpdateJob } from "../../api/commands";
import { useI18n } from "../../i18n/useI18n";
import { mainStore, useMainStore, useShownPath } from "../../stores/mainStore";
import { emptyMeta } from "../../stores/meta";
import { cropPresets, cropRatio, cropSummary, fitCropToRatio, orientedAspect } from "./cropMath";
import { toggleCropEditing } from "./cropEditing";
import "./transform.css";

/** The angle stored for a detected horizon: one decimal. */
export const levelAngle = (detected: number) => Math.round(detected * 10) / 10;

export function TransformPanel() {
  const { t } = useI18n();
  const path = useShownPath() ?? undefined;
  const meta = useMainStore((s) => (path === undefined ? undefined : s.metaByPath.get(path))) ?? emptyMeta();
  const size = useMainStore((s) => (path === undefined ? undefined : s.imageNaturalSizeByPath.get(path)));
  const cropMode = useMainStore((s) => s.cropMode);
  const cropAspectKey = useMainStore((s) => s.cropAspectKey);
  const [levelling, setLevelling] = useState(false);
  const [notDetected, setNotDetected] = useState<string | null>(null);

  if (path === undefined) return <p className="p-transform-panel__empty">{t("common.unselected")}</p>;
  const store = () => mainStore.getState();
  const { transform } = meta;
  const a = orientedAspect(size, transform.orientationRotation);
  const crop = transform.crop;

  const autoLevel = async () => {
    setLevelling(true);
    setNotDetected(null);
    try {
      const angle = await withUpdateJob(() => detectHorizon(path));
      if (angle === null) setNotDetected(path);
      else store().setTransform(path, { rotation: levelAngle(angle) });
    } catch (error) {
      console.error("detect_horizon failed", error);
    } finally {
      setLevelling(false);
    }
  };

  const chooseAspect = (key: string) => {
    store().setCropAspectKey(key);
    const ratio = cropRatio(key, a);
    if (crop && ratio !== null) store().setCrop(path, fitCropToRatio(crop, ratio));
  };

  const untouched = transform.rotation === 0 && transform.orientationRotation === 0 && transform.crop === null;
  return (
    <div className="p-transform-panel">
      <fieldset className="p-transform-panel__group">
        <legend>回転</legend>
        <label className="p-transform-panel__row">
          <span>角度</span>
          <input
            type="range"
            min={-45}
            max={45}
            step={0.1}
            value={transform.rotation}
            onPointerDown={() => store().startTransformEdit(path)}
            onChange={(event) => store().setTransformNoHistory(path, { rotation: Number(event.target.value) })}
            onDoubleClick={() => store().setTransform(path, { rotation: 0 })}
          />
          <span className="p-transform-panel__value">{transform.rotation.toFixed(1)}°</span>
        </label>
        <button type="button" className="c-button p-transform-panel__level" disabled={levelling} onClick={() => void autoLevel()}>
          {levelling ? "解析中..." : "自動水平"}
        </button>
        {notDetected === path && <p className="p-transform-panel__note">傾きを検出できませんでした</p>}
        <label className="p-transform-panel__row">
          <input
            type="checkbox"
            checked={transform.fillRotation}
            onChange={(event) => store().setTransform(path, { fillRotation: event.target.checked })}
          />
          <span>余白を埋める</span>
        </label>
      </fieldset>
      <fieldset className="p-transform-panel__group">
        <legend>トリミング</legend>
        <label className="p-transform-panel__row">
          <span>比率</span>
          <select value={cropAspectKey} onChange={(event) => chooseAspect(event.target.value)}>
            {cropPresets.map((preset) => (
              <option key={preset.key} value={preset.key}>
                {preset.label}
              </option>
            ))}
          </select>
        </label>
        <div className="p-transform-panel__row">
          <button
            type="button"
            className={`c-button p-transform-panel__crop-btn${cropMode ? " p-transform-panel__crop-btn--active" : ""}`}
            onClick={() => toggleCropEditing(path)}
          >
            {cropMode ? "完了" : "クロップ編集"}
          </button>
          {crop && (
            <button
              type="button"
              className="c-button p-transform-panel__clear"
              onClick={() => {
                store().setCrop(path, null);
                store().setCropMode(false);
              }}
            >
              クリア
            </button>
          )}
        </div>
        {crop && <p className="p-transform-panel__crop-text">{cropSummary(crop)}</p>}
      </fieldset>
      <button
        type="button"
        className="c-button c-button--block p-transform-panel__reset"
        disabled={untouched}
        onClick={() => {
          store().resetTransform(path);
          store().setCropMode(false);
        }}
      >
        補正をリセット
      </button>
    </div>
  );
}
