// The similarity modes of the grouping controls and the settings window: which algorithm,
// hash size and threshold each mode uses, stored in local storage and read back in a
// normalised form, and the threshold arithmetic the settings tab needs.

import { isPlainObject, readStoredJson, writeStored } from "../../lib/storage";

export const SIMILARITY_SETTINGS_KEY = "quorvel:similarity-settings";
export const SIMILARITY_SETTINGS_VERSION = 3;

export type SimilarityMode = "standard" | "precise" | "high" | "exact";
export const SIMILARITY_MODES: readonly SimilarityMode[] = ["standard", "precise", "high", "exact"];

/** The text keys of the modes' names. */
export const MODE_LABELS = {
  standard: "similar.mode.standard",
  precise: "similar.mode.precise",
  high: "similar.mode.high",
  exact: "similar.mode.exact",
} as const satisfies Record<SimilarityMode, string>;
export type StoredMode = Exclude<SimilarityMode, "exact">;
const STORED_MODES: readonly StoredMode[] = ["standard", "precise", "high"];

export type SimilarityAlgorithm =
  | "dHash"
  | "aHash"
  | "doubleGradient"
  | "vertGradient"
  | "aiCosine"
  | "dinoV2SmallCosine"
  | "exifDateTime"
  | "exifGps"
  | "exact";

export const SIMILARITY_ALGORITHMS: readonly SimilarityAlgorithm[] = [
  "dHash",
  "aHash",
  "doubleGradient",
  "vertGradient",
  "aiCosine",
  "dinoV2SmallCosine",
  "exifDateTime",
  "exifGps",
  "exact",
];

export const HASH_SIZES: readonly number[] = [8, 16, 24, 32];

export interface ModeSettings {
  algorithm: SimilarityAlgorithm;
  hashSize: number;
  threshold: number;
}

export type SimilaritySettings = Record<SimilarityMode, ModeSettings>;

const EXACT: ModeSettings = { algorithm: "exact", hashSize: 8, threshold: 0 };

export function defaultSimilaritySettings(): SimilaritySettings {
  return {
    standard: { algorithm: "dHash", hashSize: 8, threshold: 14 },
    precise: { algorithm: "aiCosine", hashSize: 8, threshold: 96 },
    high: { algorithm: "dinoV2SmallCosine", hashSize: 8, threshold: 96 },
    exact: { ...EXACT },
  };
}

export function isHashAlgorithm(algorithm: SimilarityAlgorithm): boolean {
  return algorithm === "dHash" || algorithm === "aHash" || algorithm === "doubleGradient" || algorithm === "vertGradient";
}

export function isEmbeddingAlgorithm(algorithm: SimilarityAlgorithm): boolean {
  return algorithm === "aiCosine" || algorithm === "dinoV2SmallCosine";
}

/** Only the hash algorithms use a hash size. */
export function usesHashSize(algorithm: SimilarityAlgorithm): boolean {
  return isHashAlgorithm(algorithm);
}

/** The number of hash bits, the largest Hamming distance of a hash algorithm. */
export function hashBits(algorithm: SimilarityAlgorithm, hashSize: number): number {
  if (algorithm === "doubleGradient") {
    const m = Math.floor(hashSize / 2);
    return 2 * m * (m + 1);
  }
  return hashSize * hashSize;
}

export interface ThresholdRange {
  min: number;
  max: number;
  defaultValue: number;
}

export function thresholdRange(algorithm: SimilarityAlgorithm, hashSize: number): ThresholdRange {
  if (isEmbeddingAlgorithm(algorithm)) return { min: 50, max: 99, defaultValue: 96 };
  if (algorithm === "exifDateTime") return { min: 1, max: 1440, defaultValue: 5 };
  if (algorithm === "exifGps") return { min: 1, max: 50000, defaultValue: 100 };
  if (algorithm === "exact") return { min: 0, max: 0, defaultValue: 0 };
  const bits = hashBits(algorithm, hashSize);
  return { min: 0, max: bits, defaultValue: Math.round((bits * 14) / 64) };
}

export function clampThreshold(value: number, algorithm: SimilarityAlgorithm, hashSize: number): number {
  const { min, max } = thresholdRange(algorithm, hashSize);
  if (!Number.isFinite(value)) return min;
  return Math.min(max, Math.max(min, Math.round(value)));
}

/** A hash size: the nearest multiple of 8 within 8..32; anything not a number counts as 8. */
export function normalizeHashSize(value: unknown): number {
  const n = typeof value === "number" ? value : Number.NaN;
  if (!Number.isFinite(n)) return 8;
  return Math.min(32, Math.max(8, Math.round(n / 8) * 8));
}

/**
 * The threshold after a change of algorithm or hash size: scaled by the ratio of hash bits
 * between two hash algorithms, clamped within one algorithm, else the new algorithm's default.
 */
export function convertThreshold(from: ModeSettings, to: { algorithm: SimilarityAlgorithm; hashSize: number }): number {
  if (isHashAlgorithm(from.algorithm) && isHashAlgorithm(to.algorithm)) {
    const scaled = Math.round((from.threshold * hashBits(to.algorithm, to.hashSize)) / hashBits(from.algorithm, from.hashSize));
    return clampThreshold(scaled, to.algorithm, to.hashSize);
  }
  if (from.algorithm === to.algorithm) return clampThreshold(from.threshold, to.algorithm, to.hashSize);
  return thresholdRange(to.algorithm, to.hashSize).defaultValue;
}

function parseAlgorithm(value: unknown): SimilarityAlgorithm | null {
  if (value === "pHash") return "doubleGradient";
  if (value === "wHash") return "vertGradient";
  return typeof value === "string" && (SIMILARITY_ALGORITHMS as readonly string[]).includes(value)
    ? (value as SimilarityAlgorithm)
    : null;
}

function normalizeMode(stored: unknown, fallback: ModeSettings): ModeSettings {
  if (!isPlainObject(stored)) return { ...fallback };
  const algorithm = parseAlgorithm(stored.algorithm) ?? fallback.algorithm;
  const hashSize = "hashSize" in stored ? normalizeHashSize(stored.hashSize) : fallback.hashSize;
  const threshold =
    stored.threshold === undefined || stored.threshold === null
      ? clampThreshold(fallback.threshold, algorithm, hashSize)
      : clampThreshold(typeof stored.threshold === "number" ? stored.threshold : Number.NaN, algorithm, hashSize);
  return { algorithm, hashSize, threshold };
}

/** The settings from stored JSON; the exact mode is fixed and never read. */
export function parseSimilaritySettings(stored: unknown): SimilaritySettings {
  const settings = defaultSimilaritySettings();
  if (!isPlainObject(stored)) return settings;
  const version = typeof stored.version === "number" ? stored.version : 1;
  for (const mode of STORED_MODES) {
    const entry = isPlainObject(stored[mode]) ? { ...(stored[mode] as Record<string, unknown>) } : stored[mode];
    // Earlier versions shipped 90 and 95 as the MobileNetV3 thresholds, which group too eagerly.
    if (version < 3 && (mode === "standard" || mode === "precise") && isPlainObject(entry)) {
      if (entry.algorithm === "aiCosine" && (entry.threshold === 90 || entry.threshold === 95)) entry.threshold = 96;
    }
    settings[mode] = normalizeMode(entry, settings[mode]);
  }
  return settings;
}

export function loadSimilaritySettings(): SimilaritySettings {
  return parseSimilaritySettings(readStoredJson(SIMILARITY_SETTINGS_KEY));
}

export function saveSimilaritySettings(settings: SimilaritySettings): void {
  const stored = {
    standard: settings.standard,
    precise: settings.precise,
    high: settings.high,
    version: SIMILARITY_SETTINGS_VERSION,
  };
  writeStored(SIMILARITY_SETTINGS_KEY, JSON.stringify(stored));
}

/** The settings a grouping in `mode` uses (the exact mode is fixed). */
export function modeSettings(settings: SimilaritySettings, mode: SimilarityMode): ModeSettings {
  return mode === "exact" ? { ...EXACT } : settings[mode];
}
