// The frame of every modal dialog: modal to the keyboard (useModalKeys), it closes on Escape, on ✕
// and on a click whose press and release both land on the overlay around it, unless it is locked.

import { useRef, type ReactNode } from "react";
import { useModalKeys } from "./useModalKeys";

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

export function ModalDialog(props: ModalDialogProps) {
  const { title, closeLabel, locked, onClose, onEscape, hideCloseWhileLocked = false, className, children, footer } = props;
  const dialogRef = useRef<HTMLDivElement>(null);
  const pressedOnOverlay = useRef(false);
  useModalKeys(dialogRef, {
    onEscape: () => {
      if (!locked) (onEscape ?? onClose)();
    },
  });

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
