// The Nikon develop controls of the develop pane for NEF/NRW files: exposure compensation and
// the four code settings, each offering only what the SDK accepts for this very file.

import { useState, type KeyboardEvent } from "react";
import { getNikonInfo } from "../../api/commands";
import "./nikon.css";
import { mainStore } from "../../stores/mainStore";
import type { NikonDevelop } from "../../stores/meta";
import type { NikonDevelopSlotProps } from "../slots";
import { codeLabel, nikonExposureText, type NikonCodeField } from "./nikonLabels";
import { errorText } from "../../lib/errorText";
import { useLoader } from "../../lib/useLoader";
import "../develop/develop.css";

export interface NikonInfo {
  exposure: boolean;
  pictureControls: number[];
  whiteBalances: number[];
  noiseReductions: number[];
  activeDLightings: number[];
}

const ROWS: readonly { field: NikonCodeField; list: Exclude<keyof NikonInfo, "exposure">; label: string }[] = [
  { field: "whiteBalance", list: "whiteBalances", label: "ホワイトバランス" },
  { field: "pictureControl", list: "pictureControls", label: "Picture Control" },
  { field: "noiseReduction", list: "noiseReductions", label: "ノイズ低減" },
  { field: "activeDLighting", list: "activeDLightings", label: "アクティブD-ライティング" },
];

const UNDO_KEYS = new Set(["ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown", "Home", "End", "PageUp", "PageDown"]);

/** The answer of get_nikon_info for the image shown; a late answer for another image is dropped. */
function useNikonInfo(path: string): { info: NikonInfo | null; error: string | null } {
  const [state, setState] = useState<{ path: string; info: NikonInfo | null; error: string | null }>({
    path,
    info: null,
    error: null,
  });
  useLoader(() => getNikonInfo(path), [path], {
    onStart: () => setState({ path, info: null, error: null }),
    onAnswer: (info) => setState({ path, info: info as unknown as NikonInfo, error: null }),
    onFailure: (error) => setState({ path, info: null, error: errorText(error) }),
  });
  return state.path === path ? state : { info: null, error: null };
}

export function NikonDevelopPanel({ path, settings, extraAction }: NikonDevelopSlotProps) {
  const { info, error } = useNikonInfo(path);
  const store = () => mainStore.getState();
  const setNikon = (patch: Partial<NikonDevelop>, history: boolean) => {
    const nikon = { ...settings, ...patch };
    if (history) store().setDevelop(path, { nikon });
    else store().setDevelopNoHistory(path, { nikon });
  };
  const onSliderKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (!event.repeat && UNDO_KEYS.has(event.key)) store().startDevelopEdit(path);
  };

  return (
    <div className="p-nikon-develop">
      <h3 className="p-nikon-develop__title">Nikon RAW現像</h3>
      {error !== null ? (
        <p className="c-alert p-nikon-develop__alert" role="alert">
          {error}
        </p>
      ) : info === null ? (
        <p className="p-nikon-develop__checking">対応する現像項目を確認中…</p>
      ) : null}
      <label className="p-develop-panel__row">
        <span className="p-develop-panel__label">露出補正</span>
        <input
          type="range"
          min={-5}
          max={5}
          step={0.01}
          value={settings.exposure}
          disabled={!info?.exposure}
          onPointerDown={() => store().startDevelopEdit(path)}
          onKeyDown={onSliderKey}
          onChange={(event) => setNikon({ exposure: Number(event.target.value) }, false)}
          onDoubleClick={() => setNikon({ exposure: 0 }, true)}
        />
        <span className="p-develop-panel__value">{nikonExposureText(settings.exposure)}</span>
      </label>
      {ROWS.map((row) => {
        const current = settings[row.field];
        const codes = info ? info[row.list] : [current];
        return (
          <label key={row.field} className="p-develop-panel__row p-nikon-develop__choice">
            <span className="p-develop-panel__label">{row.label}</span>
            <select
              value={String(current)}
              disabled={codes.length < 2}
              onChange={(event) => setNikon({ [row.field]: Number(event.target.value) }, true)}
            >
              {codes.includes(current) ? null : (
                <option value={String(current)} disabled>
                  保存した設定はこの画像に非対応
                </option>
              )}
              {codes.map((code) => (
                <option key={code} value={String(code)}>
                  {codeLabel(row.field, code)}
                </option>
              ))}
            </select>
          </label>
        );
      })}
      <div className="p-develop-panel__actions">
        <button type="button" className="c-button p-develop-panel__reset" onClick={() => store().resetDevelop(path)}>
          撮影時設定に戻す
        </button>
        {extraAction}
      </div>
    </div>
  );
}
