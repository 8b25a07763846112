// Moving the checked images to a folder chosen with the folder picker, in two steps: the
// destination, then a confirmation. Pending edits are saved first where the opener asks for it.

import { useRef, useState } from "react";
import { pickDirectory, transferImages } from "../../api/commands";
import type { MoveSelectedDialogProps } from "../slots";
import { ModalDialog } from "../../components/ModalDialog";
import { errorText } from "../../lib/errorText";
import { runStep } from "../../lib/runStep";
import "../records/records.css";

export function MoveSelectedDialog({ paths, flushAll, onClose }: MoveSelectedDialogProps) {
  // The images as they were when the dialog opened.
  const [images] = useState(() => [...paths]);
  const [step, setStep] = useState<"choose" | "confirm">("choose");
  const [destination, setDestination] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const moving = useRef(false);

  const choose = async () => {
    try {
      const chosen = await pickDirectory();
      if (chosen !== null) {
        setDestination(chosen);
        setError(null);
      }
    } catch (failure) {
      setError(errorText(failure));
    }
  };

  const move = async () => {
    if (moving.current || destination === null) return;
    moving.current = true;
    await runStep({ setRunning: setBusy, setError }, async () => {
      await flushAll?.();
      await transferImages(images, destination, "move");
      onClose();
    });
    moving.current = false;
  };

  return (
    <ModalDialog
      title="選択画像を移動"
      closeLabel="閉じる"
      locked={busy}
      onClose={onClose}
      footer={
        step === "choose" ? (
          <>
            <button type="button" className="c-button" onClick={onClose}>
              キャンセル
            </button>
            <button
              type="button"
              className="c-button c-button--primary"
              disabled={destination === null || images.length === 0}
              onClick={() => setStep("confirm")}
            >
              確認へ
            </button>
          </>
        ) : (
          <>
            <button type="button" className="c-button" disabled={busy} onClick={() => setStep("choose")}>
              戻る
            </button>
            <button type="button" className="c-button c-button--danger" disabled={busy} onClick={() => void move()}>
              {busy ? "移動中…" : `${images.length} 枚を移動`}
            </button>
          </>
        )
      }
    >
      <p>チェックで選択した {images.length} 枚の画像を移動します。</p>
      <p>
        移動先フォルダ: <span className="p-records-dialog__path">{destination ?? "未選択"}</span>{" "}
        {step === "choose" && (
          <button type="button" className="c-button" onClick={() => void choose()}>
            選択
          </button>
        )}
      </p>
      <p>レート・ラベル・採用／除外・現像などの編集データも引き継ぎます。同名ファイルがある場合は連番を付けます。</p>
      {step === "confirm" && <p className="p-records-dialog__error">元のフォルダから画像を移動します。この操作はUndoで元に戻せません。</p>}
      {error !== null && (
        <p className="p-records-dialog__error" role="alert">
          {error}
        </p>
      )}
    </ModalDialog>
  );
}
