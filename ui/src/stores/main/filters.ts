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

/** The listed paths that pass every active filter; the same array while its inputs stay the same. */
export function visiblePaths(s: MainState): readonly string[] {
  const inputs = visibleInputs(s);
  if (visibleMemo && inputs.every((value, i) => value === visibleMemo!.inputs[i])) return visibleMemo.result;
  const result = computeVisiblePaths(s);
  visibleMemo = { inputs, result };
  return result;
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
