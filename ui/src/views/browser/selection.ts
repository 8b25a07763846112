// Click selection over the visible images, shared by the grid and the filmstrip: Shift takes
// the range from the anchor, Ctrl (Cmd on macOS) adds or toggles, a plain click makes current.

import type { MainStore } from "../../stores/mainStore";

export interface ClickModifiers {
  shiftKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
}

export function isMacPlatform(): boolean {
  return typeof navigator !== "undefined" && /Mac|iPhone|iPad/.test(navigator.platform);
}

/** The add modifier: Cmd on macOS, Ctrl elsewhere. */
export function addModifier(modifiers: ClickModifiers): boolean {
  return isMacPlatform() ? modifiers.metaKey : modifiers.ctrlKey;
}

export interface SelectionAnchor {
  current: number | null;
}

/** Applies a click on the visible image at position `index`. */
export function clickVisible(
  store: MainStore,
  visible: readonly string[],
  index: number,
  modifiers: ClickModifiers,
  anchor: SelectionAnchor,
): void {
  const path = visible[index];
  if (path === undefined) return;
  const add = addModifier(modifiers);
  if (modifiers.shiftKey && anchor.current !== null && visible.length > 0) {
    const from = Math.min(anchor.current, visible.length - 1);
    const range = visible.slice(Math.min(from, index), Math.max(from, index) + 1);
    if (add) store.checkRange(range);
    else store.replaceCheckedRange(range);
    return;
  }
  if (add) store.toggleChecked(path);
  store.setCurrentIndex(store.paths.indexOf(path));
  anchor.current = index;
}
