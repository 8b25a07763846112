// The main store of a window: the folder listing, the current image, every image's marks
// and edits with undo and redo, the checked set, filters, similar groups, focus warnings,
// sort order, language mode and pane state. Every action is one atomic replacement.

import { useStore } from "zustand";
import { createStore, type StoreApi } from "zustand/vanilla";
import type { LanguageMode } from "../i18n/language";
import { readBrowseSession, type SortDirection, type SortKey } from "./browseSession";
import {
  defaultDevelop,
  defaultTransform,
  emptyMeta,
  isNikonRaw,
  rebaseOnto,
  UNDO_DEPTH,
  type Crop,
  type Develop,
  type ImageMeta,
  type NikonDevelop,
  type SelectionStatus,
  type Transform,
} from "./meta";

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

const EMPTY_MAP: ReadonlyMap<string, never> = new Map<string, never>();
const EMPTY_SET: ReadonlySet<string> = new Set<string>();

function allExpanded(): Record<PaneId, boolean> {
  return Object.fromEntries(PANE_IDS.map((id) => [id, false])) as Record<PaneId, boolean>;
}

function filterDefaults() {
  return {
    filterFocusWarning: false,
    filterMinRating: 0,
    filterLabels: EMPTY_SET as ReadonlySet<string>,
    filterSelectionStatuses: EMPTY_SET as ReadonlySet<string>,
    exifQuery: "",
    exifMatchedPaths: EMPTY_SET as ReadonlySet<string>,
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
    currentIndex: 0,
    metaByPath: EMPTY_MAP,
    baseMetaByPath: EMPTY_MAP,
    undoStack: [],
    redoStack: [],
    checkedPaths: EMPTY_SET,
    cropAspectKey: "original",
    imageNaturalSizeByPath: EMPTY_MAP,
    similarGroupByPath: EMPTY_MAP,
    focusWarningByPath: EMPTY_MAP,
    ...filterDefaults(),
    exifIndex: null,
    exifSuggestions: [],
    sortKey: session.sortKey,
    sortDirection: session.sortDirection,
    languageMode: "system",
    collapsed: allExpanded(),
    cropMode: false,
  };
}

// ---- derived values ----

export function isFilterActive(s: MainState): boolean {
  return (
    s.filterMinRating > 0 ||
    s.filterLabels.size > 0 ||
    s.filterSelectionStatuses.size > 0 ||
    s.exifQuery !== "" ||
    s.filterFocusWarning
  );
}

function computeVisiblePaths(s: MainState): readonly string[] {
  if (!isFilterActive(s)) return s.paths;
  return s.paths.filter((path) => {
    const meta = s.metaByPath.get(path);
    if (!meta) return false;
    if (meta.rating < s.filterMinRating) return false;
    if (s.filterLabels.size > 0 && !s.filterLabels.has(meta.label ?? "none")) return false;
    if (s.filterSelectionStatuses.size > 0 && !s.filterSelectionStatuses.has(meta.selectionStatus)) return false;
    if (s.exifQuery !== "" && !s.exifMatchedPaths.has(path)) return false;
    if (s.filterFocusWarning && s.focusWarningByPath.get(path) !== true) return false;
    return true;
  });
}

const visibleInputs = (s: MainState) =>
  [s.paths, s.metaByPath, s.filterMinRating, s.filterLabels, s.filterSelectionStatuses, s.exifQuery,
    s.exifMatchedPaths, s.filterFocusWarning, s.focusWarningByPath] as const;

let visibleMemo: { inputs: readonly unknown[]; result: readonly string[] } | null = null;

/** The listed paths that pass every active filter; the same array while its inputs stay the same. */
export function visiblePaths(s: MainState): readonly string[] {
  const inputs = visibleInputs(s);
  if (visibleMemo && inputs.every((value, i) => value === visibleMemo!.inputs[i])) return visibleMemo.result;
  const result = computeVisiblePaths(s);
  visibleMemo = { inputs, result };
  return result;
}

export function metaOf(s: Pick<MainState, "metaByPath">, path: string): ImageMeta {
  return s.metaByPath.get(path) ?? emptyMeta();
}

// ---- helpers of the actions ----

function entriesOf<T>(batch: ReadonlyMap<string, T> | Readonly<Record<string, T>>): [string, T][] {
  return batch instanceof Map ? [...batch.entries()] : Object.entries(batch as Record<string, T>);
}

function clampIndex(index: number, length: number): number {
  if (length === 0 || !Number.isFinite(index)) return 0;
  return Math.min(length - 1, Math.max(0, Math.trunc(index)));
}

function keepListed<T>(map: ReadonlyMap<string, T>, listed: ReadonlySet<string>): ReadonlyMap<string, T> {
  let dropped = false;
  const kept = new Map<string, T>();
  for (const [path, value] of map) {
    if (listed.has(path)) kept.set(path, value);
    else dropped = true;
  }
  return dropped ? kept : map;
}

function keepListedSet(set: ReadonlySet<string>, listed: ReadonlySet<string>): ReadonlySet<string> {
  const kept = [...set].filter((path) => listed.has(path));
  return kept.length === set.size ? set : new Set(kept);
}

/** Undo entries reduced to listed images; entries left empty disappear. */
function keepListedEntries(stack: readonly UndoEntry[], listed: ReadonlySet<string>): readonly UndoEntry[] {
  let changed = false;
  const kept: UndoEntry[] = [];
  for (const entry of stack) {
    const pairs = entry.filter((pair) => listed.has(pair.path));
    if (pairs.length !== entry.length) changed = true;
    if (pairs.length > 0) kept.push(pairs.length === entry.length ? entry : pairs);
  }
  return changed ? kept : stack;
}

function setsEqual(a: ReadonlySet<string>, b: ReadonlySet<string>): boolean {
  if (a.size !== b.size) return false;
  for (const value of a) if (!b.has(value)) return false;
  return true;
}

function withMetas(s: MainState, updates: Iterable<[string, ImageMeta]>): ReadonlyMap<string, ImageMeta> {
  const next = new Map(s.metaByPath);
  for (const [path, meta] of updates) next.set(path, meta);
  return next;
}

/** The undo bookkeeping: a new entry with the before-values of the paths, redo cleared. */
function pushUndo(s: MainState, paths: Iterable<string>): Pick<MainState, "undoStack" | "redoStack"> | null {
  const seen = new Set<string>();
  const entry: UndoPair[] = [];
  for (const path of paths) {
    if (seen.has(path)) continue;
    seen.add(path);
    entry.push({ path, before: metaOf(s, path) });
  }
  if (entry.length === 0) return null;
  const undoStack = [...s.undoStack, entry];
  if (undoStack.length > UNDO_DEPTH) undoStack.splice(0, undoStack.length - UNDO_DEPTH);
  return { undoStack, redoStack: [] };
}

function checkedOthers(s: MainState, path: string): string[] {
  return [...s.checkedPaths].filter((other) => other !== path);
}

function nikonChanges(patch: NikonDevelop, source: NikonDevelop | undefined): Partial<NikonDevelop> {
  const changes: Partial<NikonDevelop> = {};
  for (const key of Object.keys(patch) as (keyof NikonDevelop)[]) {
    if (!source || patch[key] !== source[key]) changes[key] = patch[key];
  }
  return changes;
}

/** The develop targets of a patch and their new develop settings. */
function developUpdates(s: MainState, path: string, patch: DevelopPatch): [string, ImageMeta][] {
  const nikonPatch = patch.nikon;
  const sameKind = (other: string) => (nikonPatch ? isNikonRaw(other) : !isNikonRaw(other));
  const source = metaOf(s, path);
  const updates: [string, ImageMeta][] = [[path, { ...source, develop: { ...source.develop, ...patch } }]];
  const { nikon: _nikon, ...plainPatch } = patch;
  const changed = nikonPatch ? nikonChanges(nikonPatch, source.develop.nikon) : null;
  for (const target of checkedOthers(s, path).filter(sameKind)) {
    const meta = metaOf(s, target);
    const develop: Develop = { ...meta.develop, ...plainPatch };
    if (nikonPatch && changed) develop.nikon = { ...(meta.develop.nikon ?? nikonPatch), ...changed };
    updates.push([target, { ...meta, develop }]);
  }
  return updates;
}

function regroupOrder(paths: readonly string[], groups: readonly (readonly string[])[], groupOf: ReadonlyMap<string, number>) {
  const emitted = new Set<number>();
  const order: string[] = [];
  for (const path of paths) {
    const group = groupOf.get(path);
    if (group === undefined) order.push(path);
    else if (!emitted.has(group)) {
      emitted.add(group);
      order.push(...groups[group]);
    }
  }
  return order;
}

function toMap<T>(value: ReadonlyMap<string, T> | Readonly<Record<string, T>>): Map<string, T> {
  return new Map(entriesOf(value));
}

function toggled(set: ReadonlySet<string>, value: string): ReadonlySet<string> {
  const next = new Set(set);
  if (next.has(value)) next.delete(value);
  else next.add(value);
  return next;
}

// ---- the store ----

export function createMainStore(initial: Partial<MainState> = {}): StoreApi<MainStore> {
  return createStore<MainStore>()((set, get) => {
    /** Applies a change computed from the current state; null means "no change". */
    const update = (change: (s: MainState) => Partial<MainState> | null) => {
      const next = change(get());
      if (next) set(next);
    };

    const recordEdit = (paths: Iterable<string>, updates: [string, ImageMeta][], history: boolean) =>
      update((s) => {
        const undo = history ? pushUndo(s, paths) : null;
        if (updates.length === 0) return undo;
        return { ...(undo ?? {}), metaByPath: withMetas(s, updates) };
      });

    const setMark = <K extends "rating" | "label" | "selectionStatus">(path: string, key: K, value: ImageMeta[K]) =>
      update((s) => {
        const meta = metaOf(s, path);
        if (meta[key] === value) return null;
        return { ...pushUndo(s, [path]), metaByPath: withMetas(s, [[path, { ...meta, [key]: value }]]) };
      });

    const editTransform = (path: string, history: boolean, change: (t: Transform) => Transform) => {
      const s = get();
      const meta = metaOf(s, path);
      recordEdit([path], [[path, { ...meta, transform: change(meta.transform) }]], history);
    };

    const restore = (from: "undoStack" | "redoStack", to: "undoStack" | "redoStack") =>
      update((s) => {
        const stack = s[from];
        if (stack.length === 0) return null;
        const listed = new Set(s.paths);
        // Images that left the listing cannot be saved any more, so only listed ones come back.
        const entry = stack[stack.length - 1].filter((pair) => listed.has(pair.path));
        const rest = stack.slice(0, -1);
        if (entry.length === 0) return { [from]: rest };
        const counter: UndoEntry = entry.map(({ path }) => ({ path, before: metaOf(s, path) }));
        return {
          [from]: rest,
          [to]: [...s[to], counter],
          metaByPath: withMetas(s, entry.map(({ path, before }) => [path, before])),
        };
      });

    return {
      ...initialMainState(),
      ...initial,

      setBrowse: ({ dir, parent, subdirs, paths, fingerprint }) =>
        set({
          currentDir: dir,
          parentDir: parent,
          subdirs: [...subdirs],
          paths: [...paths],
          browseFingerprint: fingerprint,
          currentIndex: 0,
          metaByPath: EMPTY_MAP,
          baseMetaByPath: EMPTY_MAP,
          undoStack: [],
          redoStack: [],
          checkedPaths: EMPTY_SET,
          imageNaturalSizeByPath: EMPTY_MAP,
          similarGroupByPath: EMPTY_MAP,
          focusWarningByPath: EMPTY_MAP,
          ...filterDefaults(),
          exifIndex: null,
          exifSuggestions: [],
        }),

      refreshBrowse: ({ dir, parent, subdirs, paths, fingerprint }) =>
        update((s) => {
          if (dir !== s.currentDir) return null;
          const current = s.paths[s.currentIndex];
          const found = current === undefined ? -1 : paths.indexOf(current);
          const listed = new Set(paths);
          return {
            parentDir: parent,
            subdirs: [...subdirs],
            paths: [...paths],
            browseFingerprint: fingerprint,
            currentIndex: found >= 0 ? found : clampIndex(s.currentIndex, paths.length),
            metaByPath: keepListed(s.metaByPath, listed),
            baseMetaByPath: keepListed(s.baseMetaByPath, listed),
            undoStack: keepListedEntries(s.undoStack, listed),
            redoStack: keepListedEntries(s.redoStack, listed),
            imageNaturalSizeByPath: keepListed(s.imageNaturalSizeByPath, listed),
            checkedPaths: keepListedSet(s.checkedPaths, listed),
            similarGroupByPath: keepListed(s.similarGroupByPath, listed),
            focusWarningByPath: keepListed(s.focusWarningByPath, listed),
            cropMode: false,
          };
        }),

      setCurrentIndex: (index) =>
        update((s) => {
          const next = clampIndex(index, s.paths.length);
          return next === s.currentIndex ? null : { currentIndex: next, cropMode: false };
        }),

      step: (delta) =>
        update((s) => {
          const visible = visiblePaths(s);
          if (s.paths.length === 0 || visible.length === 0) return null;
          const position = Math.max(0, visible.indexOf(s.paths[s.currentIndex]));
          const target = visible[Math.min(visible.length - 1, Math.max(0, position + delta))];
          const index = s.paths.indexOf(target);
          return index === s.currentIndex ? null : { currentIndex: index, cropMode: false };
        }),

      setSort: (sortKey, sortDirection) =>
        update((s) =>
          s.sortKey === sortKey && s.sortDirection === sortDirection
            ? null
            : { sortKey, sortDirection, similarGroupByPath: EMPTY_MAP },
        ),

      setIncludeSubfolders: (flag) =>
        update((s) => (s.includeSubfolders === flag ? null : { includeSubfolders: flag, similarGroupByPath: EMPTY_MAP })),

      setRating: (path, rating) => setMark(path, "rating", rating),
      setLabel: (path, label) => setMark(path, "label", label),
      setSelectionStatus: (path, status) => setMark(path, "selectionStatus", status),

      setDevelop: (path, patch) => {
        const updates = developUpdates(get(), path, patch);
        recordEdit(updates.map(([target]) => target), updates, true);
      },
      startDevelopEdit: (path) => recordEdit([path, ...checkedOthers(get(), path)], [], true),
      setDevelopNoHistory: (path, patch) => recordEdit([], developUpdates(get(), path, patch), false),
      resetDevelop: (path) => {
        const meta = metaOf(get(), path);
        recordEdit([path], [[path, { ...meta, develop: defaultDevelop() }]], true);
      },

      setTransform: (path, patch) => editTransform(path, true, (t) => ({ ...t, ...patch })),
      startTransformEdit: (path) => recordEdit([path], [], true),
      setTransformNoHistory: (path, patch) => editTransform(path, false, (t) => ({ ...t, ...patch })),
      setCrop: (path, crop) => editTransform(path, true, (t) => ({ ...t, crop })),
      resetTransform: (path) => editTransform(path, true, () => defaultTransform()),

      copyDevelopToChecked: (path) => {
        const s = get();
        const nikon = isNikonRaw(path);
        const targets = checkedOthers(s, path).filter((other) => isNikonRaw(other) === nikon);
        if (targets.length === 0) return;
        const source = metaOf(s, path).develop;
        const copy = (): Develop => ({ ...source, ...(source.nikon ? { nikon: { ...source.nikon } } : {}) });
        recordEdit(targets, targets.map((target) => [target, { ...metaOf(s, target), develop: copy() }]), true);
      },

      applyBatchMeta: (batch) => {
        const entries = entriesOf(batch);
        recordEdit(entries.map(([path]) => path), entries, true);
      },

      hydrateMeta: (path, meta) =>
        update((s) => {
          if (s.metaByPath.has(path)) return null;
          return {
            metaByPath: withMetas(s, [[path, meta]]),
            baseMetaByPath: new Map(s.baseMetaByPath).set(path, meta),
          };
        }),

      hydrateMetaBatch: (batch) =>
        update((s) => {
          const listed = new Set(s.paths);
          const fresh = entriesOf(batch).filter(([path]) => listed.has(path) && !s.metaByPath.has(path));
          if (fresh.length === 0) return null;
          const base = new Map(s.baseMetaByPath);
          for (const [path, meta] of fresh) base.set(path, meta);
          return { metaByPath: withMetas(s, fresh), baseMetaByPath: base };
        }),

      rebaseMeta: (path, stored) =>
        update((s) => {
          const base = s.baseMetaByPath.get(path);
          const current = s.metaByPath.get(path);
          if (!base || !current) return null;
          // Undo entries of the path move with it, so that undoing cannot bring the old base back.
          const moveStack = (stack: readonly UndoEntry[]) =>
            stack.map((entry) =>
              entry.some((pair) => pair.path === path)
                ? entry.map((pair) => (pair.path === path ? { path, before: rebaseOnto(pair.before, base, stored) } : pair))
                : entry,
            );
          return {
            metaByPath: withMetas(s, [[path, rebaseOnto(current, base, stored)]]),
            baseMetaByPath: new Map(s.baseMetaByPath).set(path, stored),
            undoStack: moveStack(s.undoStack),
            redoStack: moveStack(s.redoStack),
          };
        }),

      forgetBakedEdits: (path) =>
        update((s) => {
          const unbaked = (meta: ImageMeta): ImageMeta => ({ ...meta, develop: defaultDevelop(), transform: defaultTransform() });
          const inStack = (stack: readonly UndoEntry[]) =>
            stack.map((entry) =>
              entry.some((pair) => pair.path === path)
                ? entry.map((pair) => (pair.path === path ? { path, before: unbaked(pair.before) } : pair))
                : entry,
            );
          return {
            metaByPath: withMetas(s, [[path, unbaked(metaOf(s, path))]]),
            undoStack: inStack(s.undoStack),
            redoStack: inStack(s.redoStack),
          };
        }),

      clearMetaCache: () => set({ metaByPath: EMPTY_MAP, baseMetaByPath: EMPTY_MAP, undoStack: [], redoStack: [] }),

      undo: () => restore("undoStack", "redoStack"),
      redo: () => restore("redoStack", "undoStack"),

      toggleChecked: (path) => update((s) => ({ checkedPaths: toggled(s.checkedPaths, path) })),
      checkRange: (paths) =>
        update((s) => {
          if (paths.every((path) => s.checkedPaths.has(path))) return null;
          return { checkedPaths: new Set([...s.checkedPaths, ...paths]) };
        }),
      replaceCheckedRange: (paths) =>
        update((s) => {
          const next = new Set(paths);
          return setsEqual(next, s.checkedPaths) ? null : { checkedPaths: next };
        }),
      selectAll: () =>
        update((s) => {
          const next = new Set(s.paths);
          return setsEqual(next, s.checkedPaths) ? null : { checkedPaths: next };
        }),
      clearChecked: () => update((s) => (s.checkedPaths.size === 0 ? null : { checkedPaths: EMPTY_SET })),

      setCropMode: (cropMode) => update((s) => (s.cropMode === cropMode ? null : { cropMode })),
      setCropAspectKey: (cropAspectKey) => set({ cropAspectKey }),
      setImageNaturalSize: (path, size) =>
        update((s) => {
          const known = s.imageNaturalSizeByPath.get(path);
          if (known && known.w === size.w && known.h === size.h) return null;
          return { imageNaturalSizeByPath: new Map(s.imageNaturalSizeByPath).set(path, size) };
        }),
      togglePane: (name) => update((s) => ({ collapsed: { ...s.collapsed, [name]: !s.collapsed[name] } })),

      applySimilarGroups: (groups) =>
        update((s) => {
          const listed = new Set(s.paths);
          const placed = new Set<string>();
          const kept: string[][] = [];
          for (const group of groups) {
            // A path belongs to its first group only, so a stray duplicate cannot empty a group.
            const members = group.filter((path) => listed.has(path) && !placed.has(path) && (placed.add(path), true));
            if (members.length >= 2) kept.push(members);
          }
          if (kept.length === 0) return { similarGroupByPath: EMPTY_MAP };
          const groupOf = new Map<string, number>();
          kept.forEach((members, index) => members.forEach((path) => groupOf.set(path, index)));
          const paths = regroupOrder(s.paths, kept, groupOf);
          const current = s.paths[s.currentIndex];
          return { similarGroupByPath: groupOf, paths, currentIndex: Math.max(0, paths.indexOf(current)) };
        }),
      clearSimilarGroups: () =>
        update((s) => (s.similarGroupByPath.size === 0 ? null : { similarGroupByPath: EMPTY_MAP })),

      setFocusWarnings: (warnings) => set({ focusWarningByPath: toMap(warnings) }),
      mergeFocusWarnings: (warnings) =>
        update((s) => {
          const next = new Map(s.focusWarningByPath);
          for (const [path, value] of entriesOf(warnings)) next.set(path, value);
          return { focusWarningByPath: next };
        }),
      toggleFilterFocusWarning: () => update((s) => ({ filterFocusWarning: !s.filterFocusWarning })),
      setFilterMinRating: (filterMinRating) => set({ filterMinRating }),
      toggleFilterLabel: (label) => update((s) => ({ filterLabels: toggled(s.filterLabels, label) })),
      toggleFilterSelectionStatus: (status) =>
        update((s) => ({ filterSelectionStatuses: toggled(s.filterSelectionStatuses, status) })),
      setExifFilter: (exifQuery, matchedPaths) => set({ exifQuery, exifMatchedPaths: new Set(matchedPaths) }),
      setExifIndex: (exifIndex, suggestions) => set({ exifIndex, exifSuggestions: [...suggestions] }),
      clearFilter: () => set(filterDefaults()),
      setLanguageMode: (languageMode) => update((s) => (s.languageMode === languageMode ? null : { languageMode })),
    };
  });
}

/** This window's main store. */
export const mainStore = createMainStore();

export function useMainStore<T>(selector: (state: MainStore) => T): T {
  return useStore(mainStore, selector);
}

/** The image that a mark change on `path` applies to: all checked images when it is one of several checked. */
export function editTargets(s: MainState, path: string): string[] {
  if (!s.paths.includes(path)) return [];
  if (s.checkedPaths.size > 1 && s.checkedPaths.has(path)) return s.paths.filter((p) => s.checkedPaths.has(p));
  return [path];
}
