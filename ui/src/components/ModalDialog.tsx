// The frame of every modal dialog: it takes focus on open and gives it back on close, wraps Tab
// around between its first and last enabled control, keeps its key presses from the window's
// shortcuts, and closes on Escape, on ✕ and on a click whose press and release both land on the
// overlay around it, unless it is locked.

import { useEffect, useRef, type KeyboardEvent, type ReactNode } from "react";

export interface ModalDialogProps {
  title: ReactNode;
  /** Accessible name of the ✕ button. */
  closeLabel: string;
  /** While true nothing closes the dialog and the ✕ is disabled (or hidden). */
  locked: boolean;
  /** The ✕ and the overlay click. */
  onClose(): void;
  /** Escape, where it must do less than the ✕; onClose otherwise. */
  onEscape?(): void;
  /** Hides the ✕ while locked instead of disabling it. */
  hideCloseWhileLocked?: boolean;
  /** Extra classes of the dialog box; "c-modal--form" keeps the body's paragraphs unspaced. */
  className?: string;
  children: ReactNode;
  footer?: ReactNode;
}

function enabledControls(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>("button, input, select, textarea")].filter((el) => !el.matches(":disabled"));
}

/**
 * Keeps Tab and Shift+Tab inside `root`: from its last enabled control (or from `root` itself)
 * to the first and back; with no enabled control Tab does nothing.
 */
export function wrapTab(event: KeyboardEvent<HTMLElement>, root: HTMLElement): void {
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

export function ModalDialog(props: ModalDialogProps) {
  const { title, closeLabel, locked, onClose, hideCloseWhileLocked = false, className, children, footer } = props;
  const dialogRef = useRef<HTMLDivElement>(null);
  const pressedOnOverlay = useRef(false);
  const latest = useRef(props);
  latest.current = props;

  useEffect(() => {
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    dialogRef.current?.focus();
    // Escape anywhere in the window, so that it also works when focus has left the dialog.
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      event.stopPropagation();
      const { locked: nowLocked, onEscape, onClose: close } = latest.current;
      if (!nowLocked) (onEscape ?? close)();
    };
    window.addEventListener("keydown", onKey, true);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      before?.focus();
    };
  }, []);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    event.stopPropagation();
    if (dialogRef.current) wrapTab(event, dialogRef.current);
  };

  return (
    <div
      className="c-modal-overlay"
      onMouseDown={(event) => (pressedOnOverlay.current = event.target === event.currentTarget)}
      onMouseUp={(event) => {
        const both = pressedOnOverlay.current && event.target === event.currentTarget;
        pressedOnOverlay.current = false;
        if (both && !locked) onClose();
      }}
    >
      <div
        ref={dialogRef}
        className={className ? `c-modal ${className}` : "c-modal"}
        role="dialog"
        aria-modal="true"
        tabIndex={-1}
        onKeyDown={onKeyDown}
      >
        <header className="c-modal__head">
          <h2 className="c-modal__title">{title}</h2>
          {!(locked && hideCloseWhileLocked) && (
            <button type="button" className="c-modal__close" aria-label={closeLabel} disabled={locked} onClick={onClose}>
              ✕
            </button>
          )}
        </header>
        <div className="c-modal__body">{children}</div>
        {footer && <footer className="c-modal__foot">{footer}</footer>}
      </div>
    </div>
  );
}
