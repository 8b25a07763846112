// The frame of an export dialog: closes on Escape, on ✕ and on a click whose press and release
// both land on the overlay itself, unless closing is locked.

import { useEffect, useRef, type ReactNode } from "react";
import "./export.css";

interface ExportOverlayProps {
  className: string;
  title: ReactNode;
  /** False while closing is locked (the ✕ is hidden then). */
  closable: boolean;
  onEscape: () => void;
  onDismiss: () => void;
  children: ReactNode;
}

export function ExportOverlay({ className, title, closable, onEscape, onDismiss, children }: ExportOverlayProps) {
  const pressedOnOverlay = useRef(false);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && closable) {
        e.stopPropagation();
        onEscape();
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [closable, onEscape]);
  return (
    <div
      className="p-export-overlay"
      onMouseDown={(e) => (pressedOnOverlay.current = e.target === e.currentTarget)}
      onMouseUp={(e) => {
        const both = pressedOnOverlay.current && e.target === e.currentTarget;
        pressedOnOverlay.current = false;
        if (both && closable) onDismiss();
      }}
    >
      <div className={`p-export-dialog-frame ${className}`} role="dialog" aria-modal="true">
        <header className="p-export-dialog-frame__head">
          <h2 className="p-export-dialog-frame__title">{title}</h2>
          {closable && (
            <button type="button" className="p-export-dialog-frame__close" aria-label="閉じる" onClick={onDismiss}>
              ✕
            </button>
          )}
        </header>
        {children}
      </div>
    </div>
  );
}
