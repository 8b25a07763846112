// The state of moving images by dragging thumbnails onto a folder: the drag in progress, the
// folder under the pointer and the move that awaits its confirmation.

import { useStore } from "zustand";
import { createStore } from "zustand/vanilla";

export interface ThumbnailDrag {
  paths: string[];
  /** Pointer position in window coordinates. */
  x: number;
  y: number;
}

export interface PendingMove {
  paths: string[];
  dest: string;
}

export interface MoveStore {
  drag: ThumbnailDrag | null;
  hoverDir: string | null;
  pendingMove: PendingMove | null;
  setDrag(drag: ThumbnailDrag | null): void;
  setHoverDir(dir: string | null): void;
  setPendingMove(move: PendingMove | null): void;
}

export const moveStore = createStore<MoveStore>()((set) => ({
  drag: null,
  hoverDir: null,
  pendingMove: null,
  setDrag: (drag) => set({ drag }),
  setHoverDir: (hoverDir) => set({ hoverDir }),
  setPendingMove: (pendingMove) => set({ pendingMove }),
}));

export function useMoveStore<T>(selector: (state: MoveStore) => T): T {
  return useStore(moveStore, selector);
}

/** Paths compare with every backslash turned into a slash, letter case kept. */
export const samePath = (a: string, b: string) => a.replace(/\\/g, "/") === b.replace(/\\/g, "/");


/** All but the last segment, joined with slashes. */
export function parentOf(path: string): string {
  const segments = path.replace(/\\/g, "/").split("/");
  return segments.slice(0, -1).join("/");
}
