// The state of a window's main store and what every part of it shares: the initial state, the
// record of an image, and the tools its actions work with.

import type { LanguageMode } from "../../i18n/language";
import { readBrowseSession, type SortDirection, type SortKey } from "../browseSession";
import { emptyMeta, type Crop, type Develop, type ImageMeta, type SelectionStatus, type Transform } from "../meta";

export type PaneId =
  | "left"
  | "right"
  | "bottom"
  | "histogram"
  | "develop"
  | "transform"
  | "metadata"
  | "exif"
  | "favorites"
  | "recents"
  | "folders";

export const PANE_IDS: readonly PaneId[] = [
  "left", "right", "bottom", "histogram", "develop", "transform", "metadata", "exif", "favorites", "recents", "folders",
];

export interface NaturalSize {
  w: number;
  h: number;
}

export interface ExifSummary {
  camera: string;
  lens: string;
  focalLength: string;
  iso: string;
  takenAt: string;
}

export interface UndoPair {
  path: string;
  before: ImageMeta;
}
export type UndoEntry = readonly UndoPair[];

export interface Listing {
  dir: string;
  parent: string | null;
  subdirs: readonly string[];
  paths: readonly string[];
  fingerprint: string;
}

export type MetaBatch = ReadonlyMap<string, ImageMeta> | Readonly<Record<string, ImageMeta>>;
export type DevelopPatch = Partial<Develop>;

export interface MainState {
  currentDir: string | null;
  parentDir: string | null;
  subdirs: readonly string[];
  includeSubfolders: boolean;
  browseFingerprint: string;
  paths: readonly string[];
  currentIndex: number;
  metaByPath: ReadonlyMap<string, ImageMeta>;
  baseMetaByPath: ReadonlyMap<string, ImageMeta>;
  undoStack: readonly UndoEntry[];
  redoStack: readonly UndoEntry[];
  checkedPaths: ReadonlySet<string>;
  cropAspectKey: string;
  imageNaturalSizeByPath: ReadonlyMap<string, NaturalSize>;
  similarGroupByPath: ReadonlyMap<string, number>;
  focusWarningByPath: ReadonlyMap<string, boolean>;
  filterFocusWarning: boolean;
  filterMinRating: number;
  filterLabels: ReadonlySet<string>;
  filterSelectionStatuses: ReadonlySet<string>;
  exifQuery: string;
  exifMatchedPaths: ReadonlySet<string>;
  exifIndex: Readonly<Record<string, ExifSummary>> | null;
  exifSuggestions: readonly string[];
  sortKey: SortKey;
  sortDirection: SortDirection;
  languageMode: LanguageMode;
  collapsed: Readonly<Record<PaneId, boolean>>;
  cropMode: boolean;
  /** The crop an image had when crop editing began with `beginCrop`, for `cancelCrop`. */
  cropBefore: { path: string; crop: Crop | null } | null;
}

export interface MainActions {
  setBrowse(listing: Listing): void;
  refreshBrowse(listing: Listing): void;
  setCurrentIndex(index: number): void;
  step(delta: number): void;
  setSort(key: SortKey, direction: SortDirection): void;
  setIncludeSubfolders(flag: boolean): void;

  setRating(path: string, rating: number): void;
  setLabel(path: string, label: string | null): void;
  setSelectionStatus(path: string, status: SelectionStatus): void;
  setDevelop(path: string, patch: DevelopPatch): void;
  startDevelopEdit(path: string): void;
  setDevelopNoHistory(path: string, patch: DevelopPatch): void;
  resetDevelop(path: string): void;
  setTransform(path: string, patch: Partial<Transform>): void;
  startTransformEdit(path: string): void;
  setTransformNoHistory(path: string, patch: Partial<Transform>): void;
  setCrop(path: string, crop: Crop | null): void;
  /** Crop editing of `path` begins, with `initial` as its crop when given (one undo step). */
  beginCrop(path: string, initial: Crop | null): void;
  /** Crop editing ends and the image gets back the crop it had when it began. */
  cancelCrop(): void;
  resetTransform(path: string): void;
  copyDevelopToChecked(path: string): void;
  applyBatchMeta(batch: MetaBatch): void;
  hydrateMeta(path: string, meta: ImageMeta): void;
  hydrateMetaBatch(batch: MetaBatch): void;
  /** Replaces the base of a path with a newly read record, keeping the user's changes over it. */
  rebaseMeta(path: string, stored: ImageMeta): void;
  /**
   * The image's file now carries its transform and develop settings in its pixels: they are
   * reset, also in the undo history (undoing a mark must not bring them back); marks stay.
   */
  forgetBakedEdits(path: string): void;
  clearMetaCache(): void;
  undo(): void;
  redo(): void;

  toggleChecked(path: string): void;
  checkRange(paths: readonly string[]): void;
  replaceCheckedRange(paths: readonly string[]): void;
  selectAll(): void;
  clearChecked(): void;
  setCropMode(on: boolean): void;
  setCropAspectKey(key: string): void;
  setImageNaturalSize(path: string, size: NaturalSize): void;
  togglePane(name: PaneId): void;

  applySimilarGroups(groups: readonly (readonly string[])[]): void;
  clearSimilarGroups(): void;
  setFocusWarnings(warnings: ReadonlyMap<string, boolean> | Readonly<Record<string, boolean>>): void;
  mergeFocusWarnings(warnings: ReadonlyMap<string, boolean> | Readonly<Record<string, boolean>>): void;
  toggleFilterFocusWarning(): void;
  setFilterMinRating(rating: number): void;
  toggleFilterLabel(label: string): void;
  toggleFilterSelectionStatus(status: string): void;
  setExifFilter(query: string, matchedPaths: Iterable<string>): void;
  setExifIndex(index: Readonly<Record<string, ExifSummary>> | null, suggestions: readonly string[]): void;
  clearFilter(): void;
  setLanguageMode(mode: LanguageMode): void;
}

export type MainStore = MainState & MainActions;

export const EMPTY_MAP: ReadonlyMap<string, never> = new Map<string, never>();
export const EMPTY_SET: ReadonlySet<string> = new Set<string>();

function allExpanded(): Record<PaneId, boolean> {
  return Object.fromEntries(PANE_IDS.map((id) => [id, false])) as Record<PaneId, boolean>;
}

export function filterDefaults() {
  return {
    filterFocusWarning: false,
    filterMinRating: 0,
    filterLabels: EMPTY_SET as ReadonlySet<string>,
    filterSelectionStatuses: EMPTY_SET as ReadonlySet<string>,
    exifQuery: "",
    exifMatchedPaths: EMPTY_SET as ReadonlySet<string>,
  };
}

/** What belongs to one folder's listing: a newly listed folder starts from these. */
export function folderDefaults() {
  return {
    currentIndex: 0,
    metaByPath: EMPTY_MAP as ReadonlyMap<string, ImageMeta>,
    baseMetaByPath: EMPTY_MAP as ReadonlyMap<string, ImageMeta>,
    undoStack: [] as readonly UndoEntry[],
    redoStack: [] as readonly UndoEntry[],
    checkedPaths: EMPTY_SET as ReadonlySet<string>,
    imageNaturalSizeByPath: EMPTY_MAP as ReadonlyMap<string, NaturalSize>,
    similarGroupByPath: EMPTY_MAP as ReadonlyMap<string, number>,
    focusWarningByPath: EMPTY_MAP as ReadonlyMap<string, boolean>,
    ...filterDefaults(),
    exifIndex: null as MainState["exifIndex"],
    exifSuggestions: [] as readonly string[],
  };
}

export function initialMainState(): MainState {
  const session = readBrowseSession();
  return {
    currentDir: null,
    parentDir: null,
    subdirs: [],
    includeSubfolders: session.includeSubfolders,
    browseFingerprint: "",
    paths: [],
    ...folderDefaults(),
    cropAspectKey: "original",
    sortKey: session.sortKey,
    sortDirection: session.sortDirection,
    languageMode: "system",
    collapsed: allExpanded(),
    cropMode: false,
    cropBefore: null,
  };
}

export function metaOf(s: Pick<MainState, "metaByPath">, path: string): ImageMeta {
  return s.metaByPath.get(path) ?? emptyMeta();
}

export interface StoreTools {
  set(partial: Partial<MainState>): void;
  get(): MainStore;
  /** Applies a change computed from the current state; null means "no change". */
  update(change: (s: MainState) => Partial<MainState> | null): void;
}

export function entriesOf<T>(batch: ReadonlyMap<string, T> | Readonly<Record<string, T>>): [string, T][] {
  return batch instanceof Map ? [...batch.entries()] : Object.entries(batch as Record<string, T>);
}

export function setsEqual(a: ReadonlySet<string>, b: ReadonlySet<string>): boolean {
  if (a.size !== b.size) return false;
  for (const value of a) if (!b.has(value)) return false;
  return true;
}

export function toMap<T>(value: ReadonlyMap<string, T> | Readonly<Record<string, T>>): Map<string, T> {
  return new Map(entriesOf(value));
}

export function toggled(set: ReadonlySet<string>, value: string): ReadonlySet<string> {
  const next = new Set(set);
  if (next.has(value)) next.delete(value);
  else next.add(value);
  return next;
}
