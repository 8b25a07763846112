// The "現像" panel: tone profile and tone sliders of the current image, or the Nikon develop
// controls for NEF/NRW files, and copying all develop settings to the checked images.

import { ask } from "@platform";
import { withUpdateJob } from "../../api/commands";
import { useI18n } from "../../i18n/useI18n";
import { developCopyTargets, mainStore, useMainStore, useShownPath } from "../../stores/mainStore";
import { defaultNikonDevelop, emptyMeta, isNikonRaw } from "../../stores/meta";
import { slots } from "../slots";
import { DEVELOP_SLIDERS, sliderText, TONE_PROFILE_OPTIONS } from "./developFormat";
import "./develop.css";

function CopyButton({ path }: { path: string }) {
  const { t } = useI18n();
  const count = useMainStore((s) => developCopyTargets(s, path).length);
  const copy = async () => {
    try {
      await withUpdateJob(async () => {
        const yes = await ask(t("develop.copyAllConfirm", { count: String(count) }), { kind: "warning" });
        if (yes) mainStore.getState().copyDevelopToChecked(path);
      });
    } catch (error) {
      console.error("copy develop failed", error);
    }
  };
  return (
    <button type="button" className="c-button p-develop-panel__copy" title={t("develop.copyAllTitle")} disabled={count === 0} onClick={() => void copy()}>
      {t("develop.copyAll")}
    </button>
  );
}

export function DevelopPanel() {
  const { t } = useI18n();
  const path = useShownPath();
  const meta = useMainStore((s) => (path === null ? undefined : s.metaByPath.get(path))) ?? emptyMeta();
  if (path === null) return <p className="p-develop-panel__empty">{t("common.unselected")}</p>;

  const { develop } = meta;
  if (isNikonRaw(path)) {
    const Nikon = slots.nikonDevelop;
    return (
      <div className="p-develop-panel">
        {Nikon ? (
          <Nikon path={path} settings={develop.nikon ?? defaultNikonDevelop()} extraAction={<CopyButton path={path} />} />
        ) : (
          <CopyButton path={path} />
        )}
      </div>
    );
  }

  const store = () => mainStore.getState();
  return (
    <div className="p-develop-panel">
      <label className="p-develop-panel__row">
        <span className="p-develop-panel__label">プロファイル</span>
        <select value={develop.toneProfile} onChange={(event) => store().setDevelop(path, { toneProfile: event.target.value })}>
          {TONE_PROFILE_OPTIONS.map((option) => (
            <option key={option.value} value={option.value}>
              {option.label}
            </option>
          ))}
        </select>
      </label>
      {DEVELOP_SLIDERS.map((slider) => (
        <label key={slider.field} className="p-develop-panel__row">
          <span className="p-develop-panel__label">{slider.label}</span>
          <input
            type="range"
            min={slider.min}
            max={slider.max}
            step={slider.step}
            value={develop[slider.field]}
            onPointerDown={() => store().startDevelopEdit(path)}
            onChange={(event) => store().setDevelopNoHistory(path, { [slider.field]: Number(event.target.value) })}
            onDoubleClick={() => store().setDevelop(path, { [slider.field]: 0 })}
          />
          <span className="p-develop-panel__value">{sliderText(slider.field, develop)}</span>
        </label>
      ))}
      <div className="p-develop-panel__actions">
        <button type="button" className="c-button p-develop-panel__reset" onClick={() => store().resetDevelop(path)}>
          現像をリセット
        </button>
        <CopyButton path={path} />
      </div>
    </div>
  );
}
