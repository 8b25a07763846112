// What makes a dialog modal to the keyboard: it takes the focus when it opens and gives it back
// when it closes, Tab and Shift+Tab stay among its controls, Escape reaches it wherever the focus
// is and goes no further, and no key press reaches the window's shortcuts while it is open. With
// dialogs over dialogs, the last one opened has the keyboard.

import { useEffect, useRef, type RefObject } from "react";

export interface ModalKeysOptions {
  /** Escape, wherever the focus is; the caller decides whether it closes the dialog now. */
  onEscape(): void;
  /** The control that takes the focus on open; the dialog itself when absent. */
  initialFocus?: RefObject<HTMLElement | null>;
}

// The open dialogs, the one opened last at the end.
const openDialogs: object[] = [];

function enabledControls(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>("button, input, select, textarea")].filter((el) => !el.matches(":disabled"));
}

/**
 * Keeps Tab and Shift+Tab inside `root`: from its last enabled control (or from anywhere outside
 * it) to the first and back; with no enabled control Tab does nothing.
 */
export function wrapTab(event: Pick<KeyboardEvent, "key" | "shiftKey" | "preventDefault">, root: HTMLElement): void {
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

export function useModalKeys(dialogRef: RefObject<HTMLElement | null>, options: ModalKeysOptions): void {
  const latest = useRef(options);
  latest.current = options;

  useEffect(() => {
    const me = {};
    openDialogs.push(me);
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    (latest.current.initialFocus?.current ?? dialogRef.current)?.focus();

    // In the capture phase of the window, so that it comes before every shortcut and also sees
    // the keys of a focus that has left the dialog (a press on the overlay, a control disabled).
    const onWindowKey = (event: KeyboardEvent) => {
      const dialog = dialogRef.current;
      if (openDialogs[openDialogs.length - 1] !== me || !dialog) return;
      if (event.key === "Escape") {
        event.preventDefault();
        event.stopImmediatePropagation();
        latest.current.onEscape();
        return;
      }
      wrapTab(event, dialog);
      if (!dialog.contains(event.target as Node)) {
        // Aimed behind the dialog: neither the shortcuts nor the control there get it.
        event.preventDefault();
        event.stopImmediatePropagation();
      }
    };
    // Keys aimed inside reach the dialog's own controls (React's handlers too, which run at the
    // page's root) and stop at the document, before the window's shortcuts.
    const onDocumentKey = (event: KeyboardEvent) => {
      if (openDialogs[openDialogs.length - 1] === me) event.stopPropagation();
    };
    window.addEventListener("keydown", onWindowKey, true);
    document.addEventListener("keydown", onDocumentKey);
    return () => {
      window.removeEventListener("keydown", onWindowKey, true);
      document.removeEventListener("keydown", onDocumentKey);
      openDialogs.splice(openDialogs.indexOf(me), 1);
      before?.focus();
    };
  }, [dialogRef]);
}
