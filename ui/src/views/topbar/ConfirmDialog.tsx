// The top bar's confirmation of an irreversible action: a modal alert over the dimmed window
// whose safe answer has the focus.

import { useRef } from "react";
import { useModalKeys } from "../../components/useModalKeys";

export interface ConfirmDialogProps {
  lines: [string, string];
  cancel: string;
  confirm: string;
  busy?: boolean;
  onCancel: () => void;
  onConfirm: () => void;
}

export function ConfirmDialog({ lines, cancel, confirm, busy = false, onCancel, onConfirm }: ConfirmDialogProps) {
  const dialogRef = useRef<HTMLDivElement>(null);
  const cancelRef = useRef<HTMLButtonElement>(null);
  // The safe answer has the focus, so that Enter pressed by habit changes nothing.
  useModalKeys(dialogRef, { initialFocus: cancelRef, onEscape: () => !busy && onCancel() });
  return (
    <div className="c-modal-overlay">
      <div ref={dialogRef} className="p-confirm-dialog" role="alertdialog" aria-modal="true" tabIndex={-1}>
        <p className="p-confirm-dialog__text">
          {lines[0]}
          <br />
          {lines[1]}
        </p>
        <div className="p-confirm-dialog__buttons">
          <button ref={cancelRef} type="button" className="p-top-bar__button p-top-bar__button--ghost" disabled={busy} onClick={onCancel}>
            {cancel}
          </button>
          <button type="button" className="p-top-bar__button p-top-bar__button--danger" disabled={busy} onClick={onConfirm}>
            {confirm}
          </button>
        </div>
      </div>
    </div>
  );
}
