// A virtualised list of thumbnail cells is one Tab stop, as a list is: only the current image's
// cell and its check button take Tab, the arrow keys (the window's own) move the current image,
// and while the focus is in the list it moves with the current image. The current image's row or
// item is always rendered, so that the stop exists however far the list is scrolled from it.

import { defaultRangeExtractor, type Range } from "@tanstack/react-virtual";
import { useCallback, useEffect, type RefObject } from "react";

/**
 * The virtualiser's range with the item `keep` (the current image's row or item) in it, and the
 * focus following the current image's cell, `currentPath`, inside `listRef`.
 */
export function useRovingCells(listRef: RefObject<HTMLElement | null>, keep: number | undefined, currentPath: string | null) {
  useEffect(() => {
    const list = listRef.current;
    const active = document.activeElement;
    if (!list || currentPath === null || !(active instanceof HTMLElement) || !list.contains(active)) return;
    const cell = [...list.querySelectorAll<HTMLElement>(".p-thumb-cell")].find((el) => el.dataset.path === currentPath);
    if (cell && active.closest(".p-thumb-cell") !== cell) cell.focus({ preventScroll: true });
  }, [listRef, currentPath]);

  return useCallback(
    (range: Range) => {
      const indexes = defaultRangeExtractor(range);
      if (keep === undefined || keep < 0 || keep >= range.count || indexes.includes(keep)) return indexes;
      return [...indexes, keep].sort((a, b) => a - b);
    },
    [keep],
  );
}
