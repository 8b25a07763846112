// The main store of a window: the folder listing, the current image, every image's marks
// and edits with undo and redo, the checked set, filters, similar groups, focus warnings,
// sort order, language mode and pane state. Every action is one atomic replacement. The state
// and the actions of each concern live in main/.

import { useStore } from "zustand";
import { createStore, type StoreApi } from "zustand/vanilla";
import { editActions } from "./main/edits";
export { developCopyTargets } from "./main/edits";
import { checkedShown, filterActions, shownPath, visiblePositions } from "./main/filters";
import { groupActions } from "./main/groups";
import { listingActions } from "./main/listing";
import { selectionActions } from "./main/selection";
import { initialMainState, type MainState, type MainStore, type StoreTools } from "./main/state";

export { checkedShown, isFilterActive, shownIndex, shownPath, visiblePaths, visiblePositions } from "./main/filters";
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

/** The image this window shows and acts on (see `shownPath`), or null. */
export function useShownPath(): string | null {
  return useMainStore(shownPath);
}

/**
 * The images that a mark change on `path` applies to: all checked images that the filter shows
 * when it is one of several checked, else the image alone; none when the filter hides it.
 */
export function editTargets(s: MainState, path: string): string[] {
  if (!visiblePositions(s).has(path)) return [];
  if (s.checkedPaths.size > 1 && s.checkedPaths.has(path)) return [...checkedShown(s)];
  return [path];
}
