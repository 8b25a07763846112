// The controls both export dialogs share: the output folder, format, size, quality and metadata.

import { EXPORT_FORMATS, pickDirectory, type ExportFormat } from "../../api/commands";
import {
  clampLongEdge,
  clampPercent,
  formatReason,
  PERCENT_PRESETS,
  profileBoxNote,
  profileBoxReason,
  showsTiff16Hint,
  typedQuality,
  type ExportSettings,
  type SizeMode,
  type SupportState,
} from "./exportSettings";
import { useState } from "react";

interface ExportFormProps {
  settings: ExportSettings;
  onChange: (settings: ExportSettings) => void;
  paths: readonly string[];
  support: SupportState;
  bulk: boolean;
  longEdgePresets: readonly number[];
  disabled?: boolean;
}

const SIZE_MODES: readonly { mode: SizeMode; label: string }[] = [
  { mode: "original", label: "原寸" },
  { mode: "longEdge", label: "長辺指定" },
  { mode: "percent", label: "倍率指定" },
];

export function ExportForm({ settings, onChange, paths, support, bulk, longEdgePresets, disabled = false }: ExportFormProps) {
  const set = (patch: Partial<ExportSettings>) => onChange({ ...settings, ...patch });
  const [qualityText, setQualityText] = useState(String(settings.quality));
  const profileReason = profileBoxReason(settings.format, paths);
  return (
    <div className="p-export-form">
      <fieldset className="p-export-form__group" disabled={disabled}>
        <legend>形式</legend>
        {EXPORT_FORMATS.map(({ format, label }) => {
          const reason = formatReason(support, format, bulk);
          return (
            <label key={format} className="p-export-form__choice">
              <input
                type="radio"
                name="export-format"
                value={format}
                checked={settings.format === format}
                disabled={reason !== null}
                onChange={() => set({ format: format as ExportFormat })}
              />
              {label}
              {reason !== null && <span className="p-export-form__reason">{reason}</span>}
            </label>
          );
        })}
        {showsTiff16Hint(settings.format, paths) && (
          <p className="p-export-form__note">JPEG画像を16bitで保存しても、元の8bit階調は増えません。</p>
        )}
      </fieldset>

      <fieldset className="p-export-form__group">
        <legend>サイズ</legend>
        {SIZE_MODES.map(({ mode, label }) => (
          <label key={mode} className="p-export-form__choice">
            <input type="radio" name="export-size" checked={settings.sizeMode === mode} onChange={() => set({ sizeMode: mode })} />
            {label}
          </label>
        ))}
        {settings.sizeMode === "longEdge" && (
          <div className="p-export-form__row">
            <NumberBox aria-label="長辺（px）" value={settings.longEdge} clamp={clampLongEdge} onCommit={(longEdge) => set({ longEdge })} />
            {longEdgePresets.map((preset) => (
              <button key={preset} type="button" className="c-button" onClick={() => set({ longEdge: preset })}>
                {preset}
              </button>
            ))}
          </div>
        )}
        {settings.sizeMode === "percent" && (
          <div className="p-export-form__row">
            <NumberBox aria-label="倍率（%）" value={settings.percent} clamp={clampPercent} onCommit={(percent) => set({ percent })} />
            {PERCENT_PRESETS.map((preset) => (
              <button key={preset} type="button" className="c-button" onClick={() => set({ percent: preset })}>
                {preset}%
              </button>
            ))}
          </div>
        )}
        {settings.sizeMode !== "original" && (
          <label className="p-export-form__choice">
            <input type="checkbox" checked={settings.noUpscale} onChange={(e) => set({ noUpscale: e.target.checked })} />
            元の画像より大きくしない
          </label>
        )}
      </fieldset>

      {settings.format === "jpeg" && (
        <fieldset className="p-export-form__group">
          <legend>品質</legend>
          <div className="p-export-form__row">
            <input
              type="range"
              min={1}
              max={100}
              aria-label="品質"
              value={settings.quality}
              onChange={(e) => {
                setQualityText(e.target.value);
                set({ quality: Number(e.target.value) });
              }}
            />
            <input
              type="text"
              inputMode="numeric"
              aria-label="品質の値"
              className="c-text-field p-export-form__number"
              value={qualityText}
              onChange={(e) => {
                setQualityText(e.target.value);
                set({ quality: typedQuality(e.target.value) });
              }}
              onBlur={() => setQualityText(String(settings.quality))}
            />
          </div>
          <p className="p-export-form__note">
            JPEGはsRGBへ変換して出力します。色情報のないRGB画像はsRGBとして扱います。品質100では色の細部を間引きません。
          </p>
        </fieldset>
      )}

      <fieldset className="p-export-form__group">
        <legend>メタデータ</legend>
        <label className="p-export-form__choice">
          <input type="checkbox" checked={settings.stripExif} onChange={(e) => set({ stripExif: e.target.checked })} />
          Exifを削除する
        </label>
        <label className="p-export-form__choice">
          <input type="checkbox" checked={settings.stripXmpIptc} onChange={(e) => set({ stripXmpIptc: e.target.checked })} />
          XMP/IPTC情報を削除する
        </label>
        <p className="p-export-form__note">レーティング・キーワード・著作権などのメタデータを書き出し画像から除去します。</p>
        <label className="p-export-form__choice">
          <input
            type="checkbox"
            checked={settings.removeProfile && profileReason === null}
            disabled={profileReason !== null}
            onChange={(e) => set({ removeProfile: e.target.checked })}
          />
          カラープロファイルを削除する
        </label>
        <p className="p-export-form__note">{profileBoxNote(settings.format, paths)}</p>
      </fieldset>
    </div>
  );
}

interface NumberBoxProps {
  value: number;
  clamp: (text: string) => number;
  onCommit: (value: number) => void;
  "aria-label": string;
}

/** A number typed freely and clamped when the box is left. */
function NumberBox({ value, clamp, onCommit, ...rest }: NumberBoxProps) {
  const [text, setText] = useState<string | null>(null);
  return (
    <input
      type="text"
      inputMode="numeric"
      className="c-text-field p-export-form__number"
      aria-label={rest["aria-label"]}
      value={text ?? String(value)}
      onChange={(e) => setText(e.target.value)}
      onBlur={() => {
        if (text !== null) onCommit(clamp(text));
        setText(null);
      }}
    />
  );
}

/** The output folder line with its folder picker; a cancelled or failed pick keeps the folder. */
export function OutputFolderRow({ folder, disabled, onPick }: { folder: string | null; disabled: boolean; onPick: (folder: string) => void }) {
  return (
    <div className="p-export-dialog__row">
      出力先: {folder ?? "未選択"}{" "}
      <button
        type="button"
        className="c-button"
        disabled={disabled}
        onClick={async () => {
          const picked = await pickDirectory().catch(() => null);
          if (picked !== null) onPick(picked);
        }}
      >
        フォルダを選択
      </button>
    </div>
  );
}
