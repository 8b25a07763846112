// The drag ghost beside the pointer and the confirmation of a move proposed by a drop: the move
// saves pending edits first, then moves the images with their edit records and refreshes the
// folder in place.

import { useState } from "react";
import { transferImages } from "../../api/commands";
import { mainStore } from "../../stores/mainStore";
import { flushEdits } from "../../stores/sidecarAutosave";
import { browseTo } from "../browser/browseController";
import { ModalDialog } from "../../components/ModalDialog";
import { runStep } from "../../lib/runStep";
import { fileNameOf } from "../../lib/pathNames";
import { moveStore, useMoveStore } from "./moveStore";
import "../records/records.css";

const GHOST_OFFSET_PX = 12;

export interface PendingMoveDialogProps {
  beforeMove: () => Promise<void>;
}

function DragGhost() {
  const drag = useMoveStore((s) => s.drag);
  const hoverDir = useMoveStore((s) => s.hoverDir);
  if (!drag) return null;
  const what = drag.paths.length === 1 ? fileNameOf(drag.paths[0]) : `${drag.paths.length} 枚`;
  return (
    <div className="p-move-ghost" style={{ left: drag.x + GHOST_OFFSET_PX, top: drag.y + GHOST_OFFSET_PX }}>
      {what}
      {hoverDir !== null && ` → ${fileNameOf(hoverDir)}`}
    </div>
  );
}

export function PendingMoveDialog({ beforeMove }: PendingMoveDialogProps) {
  const pendingMove = useMoveStore((s) => s.pendingMove);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const close = () => {
    moveStore.getState().setPendingMove(null);
    setError(null);
  };

  const move = async () => {
    if (!pendingMove || busy) return;
    await runStep({ setRunning: setBusy, setError }, async () => {
      await beforeMove();
      await transferImages(pendingMove.paths, pendingMove.dest, "move");
      const state = mainStore.getState();
      state.clearChecked();
      if (state.currentDir !== null)
        await browseTo(state.currentDir, state.sortKey, state.sortDirection, state.includeSubfolders);
      close();
    });
  };

  return (
    <>
      <DragGhost />
      {pendingMove && (
        <ModalDialog
          title="写真を移動"
          closeLabel="閉じる"
          locked={busy}
          onClose={close}
          footer={
            <>
              <button type="button" className="c-button" disabled={busy} onClick={close}>
                キャンセル
              </button>
              <button type="button" className="c-button c-button--primary" disabled={busy} onClick={() => void move()}>
                {busy ? "処理中…" : "移動"}
              </button>
            </>
          }
        >
          <p>
            {pendingMove.paths.length} 枚を「{fileNameOf(pendingMove.dest)}」へ移動します。編集データも一緒に移動します。
          </p>
          <p className="p-records-dialog__path">{pendingMove.dest}</p>
          {error !== null && (
            <p className="p-records-dialog__error" role="alert">
              {error}
            </p>
          )}
        </ModalDialog>
      )}
    </>
  );
}

/** The main window's overlay: pending edits are saved before anything moves. */
export function PendingMoveOverlay() {
  return <PendingMoveDialog beforeMove={flushEdits} />;
}
