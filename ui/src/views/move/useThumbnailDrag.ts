// Dragging grid thumbnails onto a folder: a press on a cell becomes a drag once the pointer has
// moved 5 px; releasing it over an element with `data-drop-dir` (a folder of the folder explorer)
// proposes moving the dragged images there, after a confirmation.

import { useCallback, useEffect, useRef, type MouseEvent } from "react";
import { escapeOnly, openKeyLayer } from "../../components/useModalKeys";
import { mainStore } from "../../stores/mainStore";
import { moveStore, parentOf, samePath } from "./moveStore";

const DRAG_THRESHOLD_PX = 5;

/** The folder named by the drop target at a point, unless it is the current folder. */
export function dropFolderAt(x: number, y: number): string | null {
  const element = document.elementFromPoint(x, y);
  const target = element?.closest("[data-drop-dir]");
  const dir = target?.getAttribute("data-drop-dir") ?? null;
  if (dir === null) return null;
  const current = mainStore.getState().currentDir;
  return current !== null && samePath(dir, current) ? null : dir;
}

/** All checked images in listing order when the pressed one is checked, else that one alone. */
function draggedPaths(path: string): string[] {
  const { paths, checkedPaths } = mainStore.getState();
  return checkedPaths.has(path) ? paths.filter((p) => checkedPaths.has(p)) : [path];
}

export function useThumbnailDrag(): (event: MouseEvent<HTMLElement>, path: string) => void {
  const cleanupRef = useRef<(() => void) | null>(null);

  useEffect(() => () => cleanupRef.current?.(), []);

  return useCallback((event: MouseEvent<HTMLElement>, path: string) => {
    if (event.button !== 0 || event.shiftKey) return;
    event.preventDefault();
    cleanupRef.current?.();

    const startX = event.clientX;
    const startY = event.clientY;
    let active = false;

    const onMove = (e: globalThis.MouseEvent) => {
      if (!active && Math.hypot(e.clientX - startX, e.clientY - startY) < DRAG_THRESHOLD_PX) return;
      active = true;
      document.body.style.userSelect = "none";
      const store = moveStore.getState();
      store.setDrag({ paths: draggedPaths(path), x: e.clientX, y: e.clientY });
      store.setHoverDir(dropFolderAt(e.clientX, e.clientY));
    };

    const onUp = (e: globalThis.MouseEvent) => {
      if (active) {
        // The release would otherwise click the element under the pointer.
        const swallow = (click: globalThis.MouseEvent) => {
          click.preventDefault();
          click.stopPropagation();
        };
        window.addEventListener("click", swallow, { capture: true, once: true });
        setTimeout(() => window.removeEventListener("click", swallow, { capture: true }), 0);
        const dest = dropFolderAt(e.clientX, e.clientY);
        if (dest !== null) {
          const paths = draggedPaths(path).filter((p) => !samePath(parentOf(p), dest));
          if (paths.length > 0) moveStore.getState().setPendingMove({ paths, dest });
        }
      }
      cleanup();
    };

    // Escape ends the drag without a dialog and goes no further.
    const closeKeys = openKeyLayer(escapeOnly(() => cleanup()));

    const cleanup = () => {
      window.removeEventListener("mousemove", onMove);
      window.removeEventListener("mouseup", onUp, true);
      closeKeys();
      document.body.style.userSelect = "";
      const store = moveStore.getState();
      store.setDrag(null);
      store.setHoverDir(null);
      cleanupRef.current = null;
    };

    window.addEventListener("mousemove", onMove);
    window.addEventListener("mouseup", onUp, true);
    cleanupRef.current = cleanup;
  }, []);
}
