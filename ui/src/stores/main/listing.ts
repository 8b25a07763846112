// The folder listing, the current image within it, and the sort and subfolder choices.

import { visiblePaths } from "./filters";
import { EMPTY_MAP, folderDefaults, type MainActions, type StoreTools, type UndoEntry } from "./state";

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

type ListingActions = Pick<
  MainActions,
  "setBrowse" | "refreshBrowse" | "setCurrentIndex" | "step" | "setSort" | "setIncludeSubfolders"
>;

export function listingActions({ set, update }: StoreTools): ListingActions {
  return {
    setBrowse: ({ dir, parent, subdirs, paths, fingerprint }) =>
      set({
        currentDir: dir,
        parentDir: parent,
        subdirs: [...subdirs],
        paths: [...paths],
        browseFingerprint: fingerprint,
        ...folderDefaults(),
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
  };
}
