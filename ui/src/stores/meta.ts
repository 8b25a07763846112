// An image's marks and edits as the front end holds them (its "meta"), with the defaults,
// the conversion from and to the sidecar record, and the small rules built on them.

export type ColorLabel = "red" | "yellow" | "green" | "blue" | "purple";
export type SelectionStatus = "none" | "picked" | "rejected";

export interface NikonDevelop {
  exposure: number;
  whiteBalance: number;
  pictureControl: number;
  noiseReduction: number;
  activeDLighting: number;
}

export interface Develop {
  exposure: number;
  contrast: number;
  highlights: number;
  shadows: number;
  saturation: number;
  highlightProtection: number;
  toneProfile: string;
  nikon?: NikonDevelop;
}

export interface Crop {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Transform {
  rotation: number;
  orientationRotation: number;
  crop: Crop | null;
  fillRotation: boolean;
}

export interface ImageMeta {
  rating: number;
  label: string | null;
  selectionStatus: SelectionStatus;
  develop: Develop;
  transform: Transform;
}

export interface SidecarRecord {
  rating: number;
  label: string | null;
  selectionStatus: SelectionStatus;
  develop: Develop;
  transform: Transform;
  version: 2;
}

export const UNDO_DEPTH = 50;

export const COLOR_LABELS: readonly ColorLabel[] = ["red", "yellow", "green", "blue", "purple"];

/** Key codes of the numeric keypad that set a colour label. */
export const LABEL_KEY_CODES: Readonly<Record<string, ColorLabel>> = {
  Numpad1: "red",
  Numpad2: "yellow",
  Numpad3: "green",
  Numpad4: "blue",
  Numpad5: "purple",
};

export function defaultDevelop(): Develop {
  return {
    exposure: 0,
    contrast: 0,
    highlights: 0,
    shadows: 0,
    saturation: 0,
    highlightProtection: 0,
    toneProfile: "standard",
  };
}

/** Nikon settings where 1 means "as shot". */
export function defaultNikonDevelop(): NikonDevelop {
  return { exposure: 0, whiteBalance: 1, pictureControl: 1, noiseReduction: 1, activeDLighting: 1 };
}

export function defaultTransform(): Transform {
  return { rotation: 0, orientationRotation: 0, crop: null, fillRotation: true };
}

export function emptyMeta(): ImageMeta {
  return { rating: 0, label: null, selectionStatus: "none", develop: defaultDevelop(), transform: defaultTransform() };
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function normalizeRating(value: unknown): number {
  if (typeof value !== "number" || !Number.isFinite(value)) return 0;
  return Math.min(5, Math.max(0, Math.round(value)));
}

function normalizeDevelop(value: unknown): Develop {
  const develop = defaultDevelop() as Develop & Record<string, unknown>;
  if (isObject(value)) {
    for (const [key, member] of Object.entries(value)) {
      if (member !== undefined && member !== null) develop[key] = member;
    }
  }
  return develop;
}

function normalizeTransform(value: unknown): Transform {
  const defaults = defaultTransform();
  if (!isObject(value)) return defaults;
  return {
    rotation: (value.rotation as number | null | undefined) ?? defaults.rotation,
    orientationRotation: (value.orientationRotation as number | null | undefined) ?? defaults.orientationRotation,
    crop: (value.crop as Crop | null | undefined) ?? defaults.crop,
    fillRotation: (value.fillRotation as boolean | null | undefined) ?? defaults.fillRotation,
  };
}

/** The meta of a sidecar record as the back end sends it; null gives the empty meta. */
export function normalizeMeta(record: unknown): ImageMeta {
  if (!isObject(record)) return emptyMeta();
  const status = record.selectionStatus;
  return {
    rating: normalizeRating(record.rating),
    label: typeof record.label === "string" ? record.label : null,
    selectionStatus: status === "picked" || status === "rejected" ? status : "none",
    develop: normalizeDevelop(record.develop),
    transform: normalizeTransform(record.transform),
  };
}

export function toSidecarRecord(meta: ImageMeta): SidecarRecord {
  return {
    rating: meta.rating,
    label: meta.label,
    selectionStatus: meta.selectionStatus,
    develop: meta.develop,
    transform: meta.transform,
    version: 2,
  };
}

function isDefaultNikon(nikon: NikonDevelop | undefined): boolean {
  if (!nikon) return true;
  const defaults = defaultNikonDevelop();
  return (Object.keys(defaults) as (keyof NikonDevelop)[]).every((key) => nikon[key] === defaults[key]);
}

/** True when the meta needs no sidecar record at all (fill rotation plays no part). */
export function isDefaultMeta(meta: ImageMeta): boolean {
  const { develop, transform } = meta;
  return (
    meta.rating === 0 &&
    meta.label === null &&
    meta.selectionStatus === "none" &&
    transform.rotation === 0 &&
    transform.orientationRotation === 0 &&
    transform.crop === null &&
    isDefaultNikon(develop.nikon) &&
    develop.exposure === 0 &&
    develop.contrast === 0 &&
    develop.highlights === 0 &&
    develop.shadows === 0 &&
    develop.saturation === 0 &&
    develop.highlightProtection === 0 &&
    develop.toneProfile === "standard"
  );
}

const TONE_PROFILES: Readonly<Record<string, { brightness: number; contrast: number; saturate: number }>> = {
  standard: { brightness: 1, contrast: 1, saturate: 1 },
  natural: { brightness: 1.01, contrast: 0.96, saturate: 0.96 },
  vivid: { brightness: 1.02, contrast: 1.08, saturate: 1.14 },
  portrait: { brightness: 1.03, contrast: 0.97, saturate: 1.04 },
};

/** CSS filter that previews the tone edits of a non-RAW image on screen. */
export function developFilter(develop: Develop): string {
  const profile = TONE_PROFILES[develop.toneProfile] ?? TONE_PROFILES.standard;
  const exposureFactor = Math.pow(2, develop.exposure);
  const protection = 1 - Math.max(0, develop.highlightProtection) * 0.0015;
  const brightness =
    exposureFactor * (1 + (-develop.highlights * 0.2 + develop.shadows * 0.2) / 100) * profile.brightness * protection;
  const contrast = (1 + (develop.contrast + (develop.highlights - develop.shadows) * 0.3) / 100) * profile.contrast;
  const saturate = (1 + develop.saturation / 100) * profile.saturate;
  return `brightness(${brightness.toFixed(3)}) contrast(${contrast.toFixed(3)}) saturate(${saturate.toFixed(3)})`;
}

const RAW_EXTENSIONS = new Set([
  "cr2", "cr3", "crw", "nef", "nrw", "arw", "srf", "sr2", "dng", "raf", "orf",
  "rw2", "rwl", "pef", "ptx", "srw", "erf", "3fr", "fff", "x3f", "dcr", "kdc",
]);

export function isRaw(path: string): boolean {
  const dot = path.lastIndexOf(".");
  return dot >= 0 && RAW_EXTENSIONS.has(path.slice(dot + 1).toLowerCase());
}

export function isNikonRaw(path: string): boolean {
  return /\.(nef|nrw)$/i.test(path);
}

/** The marks of a meta as one text, to tell mark changes apart from develop and transform edits. */
export function markKey(meta: Pick<ImageMeta, "rating" | "label" | "selectionStatus">): string {
  return `${meta.rating}:${meta.label ?? ""}:${meta.selectionStatus}`;
}

function canonical(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(canonical);
  if (!isObject(value)) return value;
  const sorted: Record<string, unknown> = {};
  for (const key of Object.keys(value).sort()) {
    if (value[key] !== undefined) sorted[key] = canonical(value[key]);
  }
  return sorted;
}

/** The meta as JSON text with its members in a fixed order, so equal records give equal texts. */
export function metaText(meta: ImageMeta): string {
  return JSON.stringify(canonical(meta));
}

const META_FIELDS = ["rating", "label", "selectionStatus", "develop", "transform"] as const;

/**
 * `meta` moved from `oldBase` onto `newBase`: every field the user changed keeps its value,
 * every field still as it was in `oldBase` takes the value of `newBase`.
 */
export function rebaseOnto(meta: ImageMeta, oldBase: ImageMeta, newBase: ImageMeta): ImageMeta {
  const next = { ...meta } as Record<(typeof META_FIELDS)[number], unknown>;
  for (const field of META_FIELDS) {
    if (JSON.stringify(canonical(meta[field])) === JSON.stringify(canonical(oldBase[field]))) next[field] = newBase[field];
  }
  return next as unknown as ImageMeta;
}
