// The images of this window whose last record write failed, with the back end's message: the
// screen already shows their new marks, so the failure must be shown until a later write of
// the image succeeds.

import { useStore } from "zustand";
import { createStore, type StoreApi } from "zustand/vanilla";

export interface SaveFailure {
  path: string;
  message: string;
}

export interface SaveFailureState {
  /** Oldest failure first; an image appears once, with the message of its latest failure. */
  failures: readonly SaveFailure[];
}

export interface SaveFailureActions {
  recordSaveFailure(path: string, message: string): void;
  clearSaveFailure(path: string): void;
  clearSaveFailures(): void;
}

export type SaveFailureStore = SaveFailureState & SaveFailureActions;

export function createSaveFailureStore(): StoreApi<SaveFailureStore> {
  return createStore<SaveFailureStore>()((set, get) => ({
    failures: [],
    recordSaveFailure: (path, message) => {
      const others = get().failures.filter((failure) => failure.path !== path);
      set({ failures: [...others, { path, message }] });
    },
    clearSaveFailure: (path) => {
      const { failures } = get();
      if (failures.some((failure) => failure.path === path)) set({ failures: failures.filter((f) => f.path !== path) });
    },
    clearSaveFailures: () => {
      if (get().failures.length > 0) set({ failures: [] });
    },
  }));
}

/** This window's failed record writes (only the main window writes records). */
export const saveFailureStore = createSaveFailureStore();

export function useSaveFailures<T>(selector: (state: SaveFailureStore) => T): T {
  return useStore(saveFailureStore, selector);
}
