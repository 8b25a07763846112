// The frame of the edit-record and move dialogs: a modal dialog that takes focus on open, keeps
// Tab among its enabled buttons, closes on Escape, on ✕ and on a click on the overlay around it
// (press and release both there) unless it is locked, keeps its key presses from the window's
// shortcuts and gives focus back on close.

import { useEffect, useRef, type KeyboardEvent, type ReactNode } from "react";
import "./records.css";

export interface ModalDialogProps {
  title: ReactNode;
  /** Accessible name of the ✕ button. */
  closeLabel: string;
  /** While true nothing closes the dialog and the ✕ is disabled. */
  locked: boolean;
  onClose(): void;
  children: ReactNode;
  footer?: ReactNode;
}

function enabledButtons(root: HTMLElement): HTMLButtonElement[] {
  return [...root.querySelectorAll("button")].filter((button) => !button.disabled);
}

export function ModalDialog({ title, closeLabel, locked, onClose, children, footer }: ModalDialogProps) {
  const dialogRef = useRef<HTMLDivElement>(null);
  const pressedOnOverlay = useRef(false);
  const lockedRef = useRef(locked);
  lockedRef.current = locked;
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  useEffect(() => {
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    dialogRef.current?.focus();
    return () => before?.focus();
  }, []);

  // Escape anywhere in the window, so that it also works when focus has left the dialog.
  useEffect(() => {
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      event.stopPropagation();
      if (!lockedRef.current) closeRef.current();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    event.stopPropagation();
    if (event.key !== "Tab" || !dialogRef.current) return;
    event.preventDefault();
    const buttons = enabledButtons(dialogRef.current);
    if (buttons.length === 0) return;
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
    const next = event.shiftKey
      ? at <= 0
        ? buttons[buttons.length - 1]
        : buttons[at - 1]
      : at === -1 || at === buttons.length - 1
        ? buttons[0]
        : buttons[at + 1];
    next.focus();
  };

  return (
    <div
      className="p-records-overlay"
      onMouseDown={(event) => (pressedOnOverlay.current = event.target === event.currentTarget)}
      onMouseUp={(event) => {
        const both = pressedOnOverlay.current && event.target === event.currentTarget;
        pressedOnOverlay.current = false;
        if (both && !locked) onClose();
      }}
    >
      <div
        ref={dialogRef}
        className="p-records-dialog"
        role="dialog"
        aria-modal="true"
        tabIndex={-1}
        onKeyDown={onKeyDown}
      >
        <header className="p-records-dialog__head">
          <h2 className="p-records-dialog__title">{title}</h2>
          <button type="button" className="p-records-dialog__close" aria-label={closeLabel} disabled={locked} onClick={onClose}>
            ✕
          </button>
        </header>
        <div className="p-records-dialog__body">{children}</div>
        {footer && <footer className="p-records-dialog__foot">{footer}</footer>}
      </div>
    </div>
  );
}
