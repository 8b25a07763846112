// Every image's marks and edits, the records they start from, and undo and redo over them.

import { defaultDevelop, defaultTransform, isNikonRaw, rebaseOnto, UNDO_DEPTH, type Crop, type Develop, type ImageMeta, type NikonDevelop, type Transform } from "../meta";
import { checkedShown } from "./filters";
import { EMPTY_MAP, entriesOf, metaOf, type DevelopPatch, type MainActions, type MainState, type StoreTools, type UndoEntry, type UndoPair } from "./state";

function sameCrop(a: Crop | null, b: Crop | null): boolean {
  if (a === null || b === null) return a === b;
  return a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;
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

/** The other checked images that a change of `path` reaches: those the filter shows. */
function checkedOthers(s: MainState, path: string): string[] {
  return checkedShown(s).filter((other) => other !== path);
}

/** The images that take `path`'s develop settings by a copy: the other checked ones of its kind (NEF/NRW or not). */
export function developCopyTargets(s: MainState, path: string): string[] {
  const nikon = isNikonRaw(path);
  return checkedOthers(s, path).filter((other) => isNikonRaw(other) === nikon);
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

type EditActions = Pick<
  MainActions,
  "setRating" | "setLabel" | "setSelectionStatus" | "setDevelop" | "startDevelopEdit" |
  "setDevelopNoHistory" | "resetDevelop" | "setTransform" | "startTransformEdit" |
  "setTransformNoHistory" | "setCrop" | "beginCrop" | "cancelCrop" | "resetTransform" | "copyDevelopToChecked" |
  "applyBatchMeta" | "hydrateMeta" | "hydrateMetaBatch" | "rebaseMeta" | "forgetBakedEdits" |
  "clearMetaCache" | "undo" | "redo"
>;

export function editActions({ set, get, update }: StoreTools): EditActions {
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
    beginCrop: (path, initial) =>
      update((s) => {
        const meta = metaOf(s, path);
        const started = { cropMode: true, cropBefore: { path, crop: meta.transform.crop } };
        if (initial === null) return started;
        const cropped = { ...meta, transform: { ...meta.transform, crop: initial } };
        return { ...started, ...pushUndo(s, [path]), metaByPath: withMetas(s, [[path, cropped]]) };
      }),
    cancelCrop: () =>
      update((s) => {
        if (!s.cropMode) return null;
        const before = s.cropBefore;
        const ended = { cropMode: false, cropBefore: null };
        if (!before || !s.paths.includes(before.path)) return ended;
        const meta = metaOf(s, before.path);
        if (sameCrop(meta.transform.crop, before.crop)) return ended;
        const restored = { ...meta, transform: { ...meta.transform, crop: before.crop } };
        return { ...ended, ...pushUndo(s, [before.path]), metaByPath: withMetas(s, [[before.path, restored]]) };
      }),
    resetTransform: (path) => editTransform(path, true, () => defaultTransform()),
    copyDevelopToChecked: (path) => {
      const s = get();
      const targets = developCopyTargets(s, path);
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
  };
}
