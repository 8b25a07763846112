// Crop arithmetic in fractions of the image after its quarter turn: presets, the fraction
// ratio of a pixel aspect, fitting a crop to a ratio, and the drag of a crop handle.

import type { Crop } from "../../stores/meta";

export const MIN_CROP_SIZE = 0.02;

export interface CropPreset {
  key: string;
  label: string;
  /** Width / height in pixels; null for no constraint, "original" for the image's own aspect. */
  aspect: number | null | "original";
}

export const cropPresets: readonly CropPreset[] = [
  { key: "free", label: "自由", aspect: null },
  { key: "original", label: "元の比率", aspect: "original" },
  { key: "1:1", label: "1:1", aspect: 1 },
  { key: "4:3", label: "4:3", aspect: 4 / 3 },
  { key: "3:2", label: "3:2", aspect: 3 / 2 },
  { key: "16:9", label: "16:9", aspect: 16 / 9 },
  { key: "16:10", label: "16:10", aspect: 16 / 10 },
  { key: "5:4", label: "5:4", aspect: 5 / 4 },
  { key: "7:5", label: "7:5", aspect: 7 / 5 },
  { key: "3:4", label: "3:4 (縦)", aspect: 3 / 4 },
  { key: "2:3", label: "2:3 (縦)", aspect: 2 / 3 },
  { key: "9:16", label: "9:16 (縦)", aspect: 9 / 16 },
];

export type CropHandle = "tl" | "tc" | "tr" | "ml" | "mr" | "bl" | "bc" | "br";
export const CROP_HANDLES: readonly CropHandle[] = ["tl", "tc", "tr", "ml", "mr", "bl", "bc", "br"];

export const FULL_CROP: Crop = { x: 0, y: 0, width: 1, height: 1 };

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

/** ((round(o / 90) × 90) mod 360 + 360) mod 360: always 0, 90, 180 or 270. */
export function normalizeOrientation(orientation: number): number {
  return (((Math.round(orientation / 90) * 90) % 360) + 360) % 360;
}

/** Width / height of the image after its quarter turn, or null while its size is unknown. */
export function orientedAspect(size: { w: number; h: number } | undefined | null, orientation: number): number | null {
  if (!size || size.w <= 0 || size.h <= 0) return null;
  const aspect = size.w / size.h;
  const turn = normalizeOrientation(orientation);
  return turn === 90 || turn === 270 ? 1 / aspect : aspect;
}

/** The width / height of a crop in fractions that gives the preset's pixel aspect on an image of aspect `a`. */
export function cropRatio(key: string, a: number | null | undefined): number | null {
  if (!a) return null;
  const preset = cropPresets.find((p) => p.key === key);
  if (!preset || preset.aspect === null) return null;
  if (preset.aspect === "original") return 1;
  return preset.aspect / a;
}

/** Keeps the centre and the width, then shrinks until the crop fits the image. */
export function fitCropToRatio(crop: Crop, ratio: number): Crop {
  const cx = crop.x + crop.width / 2;
  const cy = crop.y + crop.height / 2;
  let width = crop.width;
  let height = width / ratio;
  if (height > 1) {
    height = 1;
    width = height * ratio;
  }
  if (width > 1) {
    width = 1;
    height = width / ratio;
  }
  return { x: clamp(cx - width / 2, 0, 1 - width), y: clamp(cy - height / 2, 0, 1 - height), width, height };
}

export function centeredCropForRatio(ratio: number): Crop {
  const width = ratio >= 1 ? 1 : ratio;
  const height = ratio >= 1 ? 1 / ratio : 1;
  return { x: (1 - width) / 2, y: (1 - height) / 2, width, height };
}

/** Sizes kept in 0.0001..1 and the origin kept inside the image. */
export function clampCropRect(crop: Crop): Crop {
  const width = clamp(crop.width, 0.0001, 1);
  const height = clamp(crop.height, 0.0001, 1);
  return { x: clamp(crop.x, 0, 1 - width), y: clamp(crop.y, 0, 1 - height), width, height };
}

/** The crop after moving the whole box (`handle` null) or one handle by (dx, dy) from the start crop `a`. */
export function dragCrop(a: Crop, handle: CropHandle | null, dx: number, dy: number, ratio: number | null): Crop {
  if (handle === null) {
    return { x: clamp(a.x + dx, 0, 1 - a.width), y: clamp(a.y + dy, 0, 1 - a.height), width: a.width, height: a.height };
  }
  let { x, y, width, height } = a;
  const right = a.x + a.width;
  const bottom = a.y + a.height;
  if (handle === "tl" || handle === "ml" || handle === "bl") {
    x = clamp(a.x + dx, 0, right - MIN_CROP_SIZE);
    width = right - x;
  }
  if (handle === "tl" || handle === "tc" || handle === "tr") {
    y = clamp(a.y + dy, 0, bottom - MIN_CROP_SIZE);
    height = bottom - y;
  }
  if (handle === "tr" || handle === "mr" || handle === "br") width = clamp(a.width + dx, MIN_CROP_SIZE, 1 - a.x);
  if (handle === "bl" || handle === "bc" || handle === "br") height = clamp(a.height + dy, MIN_CROP_SIZE, 1 - a.y);

  if (ratio !== null) {
    // The first fit grows the lagging side; the second, after the limits, shrinks the leading
    // side instead, so that limiting one side can never push the other out of the image.
    const fit = () => {
      if (width / height > ratio) height = width / ratio;
      else width = height * ratio;
    };
    const fitInside = () => {
      if (width / height > ratio) width = height * ratio;
      else height = width / ratio;
    };
    switch (handle) {
      case "tl":
        fit();
        width = Math.min(width, right);
        height = Math.min(height, bottom);
        fitInside();
        x = right - width;
        y = bottom - height;
        break;
      case "tr":
        fit();
        width = Math.min(width, 1 - a.x);
        height = Math.min(height, bottom);
        fitInside();
        y = bottom - height;
        break;
      case "bl":
        fit();
        width = Math.min(width, right);
        height = Math.min(height, 1 - a.y);
        fitInside();
        x = right - width;
        break;
      case "br":
        fit();
        width = Math.min(width, 1 - a.x);
        height = Math.min(height, 1 - a.y);
        fitInside();
        break;
      case "tc":
      case "bc":
        height = Math.min(height, handle === "tc" ? bottom : 1 - a.y);
        width = height * ratio;
        if (width > 1) {
          width = 1;
          height = width / ratio;
        }
        x = clamp(a.x + a.width / 2 - width / 2, 0, 1 - width);
        if (handle === "tc") y = bottom - height;
        break;
      case "ml":
      case "mr":
        height = width / ratio;
        if (height > 1) {
          height = 1;
          width = height * ratio;
        }
        y = clamp(a.y + a.height / 2 - height / 2, 0, 1 - height);
        if (handle === "ml") x = right - width;
        break;
    }
  }
  return { x, y, width: Math.max(width, MIN_CROP_SIZE), height: Math.max(height, MIN_CROP_SIZE) };
}

/** "x%, y% — w×h%" with whole percentages. */
export function cropSummary(crop: Crop): string {
  const pct = (value: number) => Math.round(value * 100);
  return `${pct(crop.x)}%, ${pct(crop.y)}% — ${pct(crop.width)}×${pct(crop.height)}%`;
}
