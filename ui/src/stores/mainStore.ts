// The main store of a window: the folder listing, the current image, every image's marks
// and edits with undo and redo, the checked set, filters, similar groups, focus warnings,
// sort order, language mode and pane state. Every action is one atomic replacement. The state
// and the actions of each concern live in main/.

import { useStore } from "zustand";
import { createStore, type StoreApi } from "zustand/vanilla";
import { editActions } from "./main/edits";
import { filterActions } from "./main/filters";
import { groupActions } from "./main/groups";
import { listingActions } from "./main/listing";
import { selectionActions } from "./main/selection";
import { initialMainState, type MainState, type MainStore, type StoreTools } from "./main/state";

export { isFilterActive, visiblePaths } from "./main/filters";
export { initialMainState, metaOf, PANE_IDS } from "./main/state";
export type * from "./main/state";

export function createMainStore(initial: Partial<MainState> = {}): StoreApi<MainStore> {
  return createStore<MainStore>()((set, get) => {
    const tools: StoreTools = {
      set,
      get,
      update: (change) => {
        const next = change(get());
        if (next) set(next);
      },
    };
    return {
      ...initialMainState(),
      ...initial,
      ...listingActions(tools),
      ...editActions(tools),
      ...selectionActions(tools),
      ...groupActions(tools),
      ...filterActions(tools),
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
