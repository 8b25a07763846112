// The filters of the listing and the images they leave visible.

import { filterDefaults, toggled, type MainActions, type MainState, type StoreTools } from "./state";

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
let positionsMemo: { visible: readonly string[]; positions: ReadonlyMap<string, number> } | null = null;

/** The listed paths that pass every active filter; the same array while its inputs stay the same. */
export function visiblePaths(s: MainState): readonly string[] {
  const inputs = visibleInputs(s);
  if (visibleMemo && inputs.every((value, i) => value === visibleMemo!.inputs[i])) return visibleMemo.result;
  const result = computeVisiblePaths(s);
  visibleMemo = { inputs, result };
  return result;
}

/** Each visible image's position among the visible images. */
export function visiblePositions(s: MainState): ReadonlyMap<string, number> {
  const visible = visiblePaths(s);
  if (positionsMemo?.visible !== visible) positionsMemo = { visible, positions: new Map(visible.map((path, i) => [path, i])) };
  return positionsMemo.positions;
}

/**
 * The image the window shows and every key acts on: the current image while the filter shows it,
 * else the first image it shows (where a step from a hidden current image starts), and none when
 * it shows nothing.
 */
export function shownPath(s: MainState): string | null {
  const current = s.paths[s.currentIndex];
  if (current === undefined) return null;
  if (!isFilterActive(s)) return current;
  if (visiblePositions(s).has(current)) return current;
  return visiblePaths(s)[0] ?? null;
}

/** The listing index of `shownPath`, or -1. */
export function shownIndex(s: MainState): number {
  const shown = shownPath(s);
  if (shown === null) return -1;
  return shown === s.paths[s.currentIndex] ? s.currentIndex : s.paths.indexOf(shown);
}

/** The checked images that the filter shows, in listing order: those a change of one of them reaches. */
export function checkedShown(s: MainState): readonly string[] {
  if (s.checkedPaths.size === 0) return [];
  return visiblePaths(s).filter((path) => s.checkedPaths.has(path));
}

type FilterActions = Pick<
  MainActions,
  "toggleFilterFocusWarning" | "setFilterMinRating" | "toggleFilterLabel" |
  "toggleFilterSelectionStatus" | "setExifFilter" | "setExifIndex" | "clearFilter"
>;

export function filterActions({ set, update }: StoreTools): FilterActions {
  return {
    toggleFilterFocusWarning: () => update((s) => ({ filterFocusWarning: !s.filterFocusWarning })),
    setFilterMinRating: (filterMinRating) => set({ filterMinRating }),
    toggleFilterLabel: (label) => update((s) => ({ filterLabels: toggled(s.filterLabels, label) })),
    toggleFilterSelectionStatus: (status) =>
      update((s) => ({ filterSelectionStatuses: toggled(s.filterSelectionStatuses, status) })),
    setExifFilter: (exifQuery, matchedPaths) => set({ exifQuery, exifMatchedPaths: new Set(matchedPaths) }),
    setExifIndex: (exifIndex, suggestions) => set({ exifIndex, exifSuggestions: [...suggestions] }),
    clearFilter: () => set(filterDefaults()),
  };
}
