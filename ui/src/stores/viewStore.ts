// The main window's view state that is not persisted: whether the centre shows the grid.

import { useStore } from "zustand";
import { createStore } from "zustand/vanilla";

export interface ViewStore {
  gridView: boolean;
  setGridView(on: boolean): void;
  toggleGridView(): void;
}

export const viewStore = createStore<ViewStore>()((set) => ({
  gridView: false,
  setGridView: (gridView) => set({ gridView }),
  toggleGridView: () => set((s) => ({ gridView: !s.gridView })),
}));

export function useViewStore<T>(selector: (state: ViewStore) => T): T {
  return useStore(viewStore, selector);
}
