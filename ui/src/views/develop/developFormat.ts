// Labels and value texts of the develop panel's controls.

import type { Develop } from "../../stores/meta";

export type SliderField = "exposure" | "contrast" | "highlights" | "shadows" | "saturation" | "highlightProtection";

export interface SliderSpec {
  field: SliderField;
  label: string;
  min: number;
  max: number;
  step: number;
}

export const TONE_PROFILE_OPTIONS: readonly { value: string; label: string }[] = [
  { value: "standard", label: "標準" },
  { value: "natural", label: "自然" },
  { value: "vivid", label: "鮮やか" },
  { value: "portrait", label: "ポートレート" },
];

export const DEVELOP_SLIDERS: readonly SliderSpec[] = [
  { field: "exposure", label: "露出", min: -5, max: 5, step: 0.01 },
  { field: "contrast", label: "コントラスト", min: -100, max: 100, step: 1 },
  { field: "highlights", label: "ハイライト", min: -100, max: 100, step: 1 },
  { field: "shadows", label: "シャドウ", min: -100, max: 100, step: 1 },
  { field: "saturation", label: "彩度", min: -100, max: 100, step: 1 },
  { field: "highlightProtection", label: "白飛び保護", min: 0, max: 100, step: 1 },
];

/** "+1.00 EV", "0.00 EV", "-0.50 EV": a sign only for positive values. */
export function exposureText(value: number): string {
  return `${value > 0 ? "+" : ""}${value.toFixed(2)} EV`;
}

export function sliderText(field: SliderField, develop: Develop): string {
  const value = develop[field];
  return field === "exposure" ? exposureText(value) : String(Math.round(value));
}

export function toneProfileLabel(profile: string): string {
  return TONE_PROFILE_OPTIONS.find((option) => option.value === profile)?.label ?? "標準";
}
