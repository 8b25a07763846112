// What the export dialogs share: their settings, the clamping of typed values, which formats the
// selected images allow, when the colour-profile box applies, and the arguments of export_image.

import { fileNameOf } from "../../lib/pathNames";
import { exportExtension, type ExportFormat, type ExportSupport } from "../../api/commands";
import { isRaw } from "../../stores/meta";

export type SizeMode = "original" | "longEdge" | "percent";

export interface ExportSettings {
  format: ExportFormat;
  quality: number;
  sizeMode: SizeMode;
  longEdge: number;
  percent: number;
  noUpscale: boolean;
  stripExif: boolean;
  stripXmpIptc: boolean;
  removeProfile: boolean;
}

export function defaultExportSettings(): ExportSettings {
  return {
    format: "jpeg",
    quality: 100,
    sizeMode: "original",
    longEdge: 1920,
    percent: 50,
    noUpscale: true,
    stripExif: false,
    stripXmpIptc: true,
    removeProfile: false,
  };
}

export const LONG_EDGE_PRESETS = [1024, 1920, 2560, 3840];
export const SINGLE_LONG_EDGE_PRESETS = [...LONG_EDGE_PRESETS, 4500];
export const PERCENT_PRESETS = [25, 50, 75];

function clampNumber(text: string, fallback: number, min: number, max: number): number {
  const value = Number(text);
  if (text.trim() === "" || !Number.isFinite(value)) return fallback;
  return Math.min(max, Math.max(min, Math.round(value)));
}

export const clampLongEdge = (text: string) => clampNumber(text, 1920, 16, 20000);
export const clampPercent = (text: string) => clampNumber(text, 50, 1, 100);

/** A typed quality: the integer when it lies within 1 to 100, otherwise 100. */
export function typedQuality(text: string): number {
  const value = Number(text);
  if (text.trim() === "" || !Number.isInteger(value) || value < 1 || value > 100) return 100;
  return value;
}

/** The folder of a path: split at "/" and "\", the last part removed, joined with "/". */
export function folderOf(path: string): string {
  const parts = path.split(/[\\/]/);
  parts.pop();
  const joined = parts.join("/");
  return joined === "" ? "/" : joined;
}


/** The file name up to its last dot; a name whose last dot is its first character is taken whole. */
export function stemOf(path: string): string {
  const name = fileNameOf(path);
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(0, dot) : name;
}

export function expectedTarget(folder: string, path: string, format: ExportFormat): string {
  return `${folder}/${stemOf(path)}.${exportExtension(format)}`;
}

export type SupportState =
  | { kind: "checking" }
  | { kind: "failed"; message: string }
  | { kind: "ready"; support: ExportSupport[] };

/** The reason a format is disabled, or null when every image allows it. */
export function formatReason(state: SupportState, format: ExportFormat, bulk: boolean): string | null {
  if (state.kind === "checking") return "対応状況を確認中…";
  if (state.kind === "failed") return `書き出し形式の対応状況を確認できません: ${state.message}`;
  const refusing = state.support.filter((s) => s.unavailable[format] !== undefined);
  if (refusing.length === 0) return null;
  if (bulk) return `選択中の${refusing.length}件がこの形式に未対応です。`;
  return refusing[0].unavailable[format];
}

export function showsTiff16Hint(format: ExportFormat, paths: readonly string[]): boolean {
  return format === "tiff16" && paths.some((p) => /\.jpe?g$/i.test(p));
}

/** Why the colour-profile box cannot be used for this format and these images, or null. */
export function profileBoxReason(format: ExportFormat, paths: readonly string[]): string | null {
  if (format === "jpeg") return null;
  if ((format === "tiff8" || format === "tiff16") && paths.some(isRaw)) return null;
  if (format === "webp") return "WebPではカラープロファイルを出力しないため、この設定は使えません。";
  return "RAW以外のTIFFではカラープロファイルを出力しないため、この設定は使えません。";
}

export function profileBoxNote(format: ExportFormat, paths: readonly string[]): string {
  const reason = profileBoxReason(format, paths);
  if (reason !== null) return reason;
  if (format === "jpeg")
    return "sRGBへの色変換は行い、出力ファイルからICCだけを除去します。色を正しく伝えるため、印刷用途ではICCを保持してください。";
  return "ICC カラープロファイルを書き出し画像から除去します。印刷ソフト等で色が変わる場合があります。";
}

export function resizeArgument(s: ExportSettings): { mode: "longEdge" | "percent"; value: number; noUpscale: boolean } | null {
  if (s.sizeMode === "original") return null;
  return { mode: s.sizeMode, value: s.sizeMode === "longEdge" ? s.longEdge : s.percent, noUpscale: s.noUpscale };
}

export function metadataArgument(s: ExportSettings, paths: readonly string[]) {
  const remove = s.removeProfile && profileBoxReason(s.format, paths) === null;
  return { stripExif: s.stripExif, stripXmpIptc: s.stripXmpIptc, colorProfile: remove ? "remove" : null };
}
