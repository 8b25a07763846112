// The drag state of pane panels, one per window and shared by every pane item, so the drop
// marker follows the pointer without each panel keeping its own bookkeeping.

import { useStore } from "zustand";
import { createStore } from "zustand/vanilla";
import type { DropPosition, PaneSide } from "../stores/paneLayout";

export interface PaneDragState {
  dragged: { side: PaneSide; id: string } | null;
  target: { id: string; position: DropPosition } | null;
  suppressClick: boolean;
}

export const DRAG_THRESHOLD_PX = 5;
export const CLICK_SUPPRESS_MS = 150;

export const paneDragStore = createStore<PaneDragState>()(() => ({ dragged: null, target: null, suppressClick: false }));

export function usePaneDrag<T>(selector: (state: PaneDragState) => T): T {
  return useStore(paneDragStore, selector);
}

export interface ReorderSource {
  side: PaneSide;
  id: string;
  onReorder: (moved: string, target: string, position: DropPosition) => void;
}

function dropTargetAt(x: number, y: number, source: ReorderSource): PaneDragState["target"] {
  const element = document.elementFromPoint(x, y);
  const item = element?.closest<HTMLElement>(".p-pane-item[data-pane-id]");
  if (!item || item.dataset.paneSide !== source.side || item.dataset.paneId === source.id) return null;
  const box = item.getBoundingClientRect();
  return { id: item.dataset.paneId!, position: y < box.top + box.height / 2 ? "before" : "after" };
}

/** Follows a press on a pane header: a move of 5 px or more turns it into a reordering drag. */
export function beginPaneDrag(start: { clientX: number; clientY: number }, source: ReorderSource): void {
  let dragging = false;

  const onMove = (event: MouseEvent) => {
    if (!dragging) {
      if (Math.hypot(event.clientX - start.clientX, event.clientY - start.clientY) < DRAG_THRESHOLD_PX) return;
      dragging = true;
      document.body.classList.add("is-pane-dragging");
      paneDragStore.setState({ dragged: { side: source.side, id: source.id }, target: null });
    }
    paneDragStore.setState({ target: dropTargetAt(event.clientX, event.clientY, source) });
  };

  const onUp = () => {
    window.removeEventListener("mousemove", onMove);
    window.removeEventListener("mouseup", onUp);
    if (!dragging) return;
    const { target } = paneDragStore.getState();
    document.body.classList.remove("is-pane-dragging");
    // The release must not also toggle the panel it lands on.
    paneDragStore.setState({ dragged: null, target: null, suppressClick: true });
    setTimeout(() => paneDragStore.setState({ suppressClick: false }), CLICK_SUPPRESS_MS);
    if (target) source.onReorder(source.id, target.id, target.position);
  };

  window.addEventListener("mousemove", onMove);
  window.addEventListener("mouseup", onUp);
}
