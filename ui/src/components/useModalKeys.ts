// The keyboard of everything that opens over the page: dialogs, menus, pop-overs, a row that
// listens for a key, a drag. Each open one is a layer; the layer opened last sees every key press
// first, in the capture phase of the window, so that it comes before every shortcut. Escape goes
// to that layer and no further (the window's own Escape would clear the checked images).
//
// A dialog is modal to the keyboard: it takes the focus when it opens and gives it back when it
// closes, Tab and Shift+Tab stay among its controls, and no key press reaches the window's
// shortcuts while it is open. A menu or pop-over only takes Escape: Tab, typing and the shortcuts
// go on as before.

import { useEffect, useRef, type RefObject } from "react";

type KeyHandler = (event: KeyboardEvent) => void;

// The open layers, the one opened last at the end.
const layers: object[] = [];

const isTop = (layer: object) => layers[layers.length - 1] === layer;

/** The key stops here: no other handler and not the browser gets it. */
export function swallowKey(event: KeyboardEvent): void {
  event.preventDefault();
  event.stopImmediatePropagation();
}

/**
 * Opens a layer whose handler sees the window's key presses first while it is the top layer.
 * Answers the layer's closing; for what lives outside React (a drag).
 */
export function openKeyLayer(onKey: KeyHandler): () => void {
  const layer = {};
  layers.push(layer);
  const onWindowKey = (event: KeyboardEvent) => {
    if (isTop(layer)) onKey(event);
  };
  window.addEventListener("keydown", onWindowKey, true);
  return () => {
    window.removeEventListener("keydown", onWindowKey, true);
    const at = layers.indexOf(layer);
    if (at !== -1) layers.splice(at, 1);
  };
}

/** A handler that takes Escape and lets every other key pass. */
export const escapeOnly =
  (onEscape: () => void): KeyHandler =>
  (event) => {
    if (event.key !== "Escape") return;
    swallowKey(event);
    onEscape();
  };

function enabledControls(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>("button, input, select, textarea")].filter((el) => !el.matches(":disabled"));
}

/**
 * Keeps Tab and Shift+Tab inside `root`: from its last enabled control (or from anywhere outside
 * it) to the first and back; with no enabled control Tab does nothing.
 */
function wrapTab(event: KeyboardEvent, root: HTMLElement): void {
  if (event.key !== "Tab") return;
  const controls = enabledControls(root);
  const at = controls.indexOf(document.activeElement as HTMLElement);
  // Between the ends the browser's own order holds.
  const wrapTo = event.shiftKey
    ? at <= 0
      ? controls[controls.length - 1]
      : null
    : at === -1 || at === controls.length - 1
      ? controls[0]
      : null;
  if (controls.length === 0 || wrapTo) event.preventDefault();
  wrapTo?.focus();
}

export interface ModalKeysOptions {
  /** Escape, wherever the focus is; the caller decides whether it closes the dialog now. */
  onEscape(): void;
  /** The control that takes the focus on open; the dialog itself when absent. */
  initialFocus?: RefObject<HTMLElement | null>;
  /** Where the focus goes when the dialog closes; what had it before the dialog opened when absent. */
  returnFocus?: RefObject<HTMLElement | null>;
  /** For a dialog that stays mounted while shut; open when absent. */
  open?: boolean;
}

/** Makes the element behind `dialogRef` a modal dialog to the keyboard while it is open. */
export function useModalKeys(dialogRef: RefObject<HTMLElement | null>, options: ModalKeysOptions): void {
  const latest = useRef(options);
  latest.current = options;
  const open = options.open ?? true;

  useEffect(() => {
    if (!open) return;
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const closeLayer = openKeyLayer((event) => {
      const dialog = dialogRef.current;
      if (!dialog) return;
      if (event.key === "Escape") {
        swallowKey(event);
        latest.current.onEscape();
        return;
      }
      wrapTab(event, dialog);
      // Aimed behind the dialog (a press on the overlay, a control disabled): neither the
      // shortcuts nor the control there get it.
      if (!dialog.contains(event.target as Node)) swallowKey(event);
    });
    (latest.current.initialFocus?.current ?? dialogRef.current)?.focus();
    // Keys aimed inside reach the dialog's own controls (React's handlers too, which run at the
    // page's root) and stop at the document, before the window's shortcuts.
    const onDocumentKey = (event: KeyboardEvent) => event.stopPropagation();
    document.addEventListener("keydown", onDocumentKey);
    return () => {
      document.removeEventListener("keydown", onDocumentKey);
      closeLayer();
      (latest.current.returnFocus?.current ?? before)?.focus();
    };
  }, [dialogRef, open]);
}

/**
 * The keys of a menu or pop-over while it is open: Escape closes it and goes no further. With
 * `onOtherKey`, every other key press is caught as well and reaches nothing else.
 */
export function usePopupKeys(open: boolean, onEscape: () => void, onOtherKey?: KeyHandler): void {
  const latest = useRef({ onEscape, onOtherKey });
  latest.current = { onEscape, onOtherKey };
  useEffect(() => {
    if (!open) return;
    const onEscapeKey = escapeOnly(() => latest.current.onEscape());
    return openKeyLayer((event) => {
      onEscapeKey(event);
      if (event.key === "Escape" || !latest.current.onOtherKey) return;
      swallowKey(event);
      latest.current.onOtherKey(event);
    });
  }, [open]);
}
