// The backup dialog of one photo folder: its edit-data backups, newest first, a new backup, and a
// restore or a deletion after its confirmation. Its texts are Japanese in both languages.

import { useCallback, useEffect, useState } from "react";
import { createBackup, deleteBackup, listBackups, restoreBackup, type BackupEntry } from "../../api/commands";
import { mainStore } from "../../stores/mainStore";
import { discardPendingEdits, flushEdits } from "../../stores/sidecarAutosave";
import type { BackupDialogProps } from "../slots";
import { ModalDialog } from "../../components/ModalDialog";
import { runStep } from "../../lib/runStep";
import "./records.css";

/** 0 B, 1023 B, 1.0 KB, 1024.0 KB for 1048575 bytes, 1.00 MB. */
export function backupSizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(2)} MB`;
}

export function BackupDialog({ folder, onClose }: BackupDialogProps) {
  const [backups, setBackups] = useState<BackupEntry[]>([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [restoreCandidate, setRestoreCandidate] = useState<BackupEntry | null>(null);
  const [deleteCandidate, setDeleteCandidate] = useState<BackupEntry | null>(null);

  const load = useCallback(
    () => runStep({ setRunning: setLoading, setError }, async () => setBackups(await listBackups(folder))),
    [folder],
  );

  useEffect(() => void load(), [load]);

  /** One operation at a time; its own failure stays on screen after the list reload. */
  const operate = (marker: string, action: () => Promise<void>) =>
    runStep({ setRunning: (on) => setBusy(on ? marker : null), setError }, action);

  const create = () =>
    operate("create", async () => {
      await createBackup(folder);
      await load();
    });

  const restore = (backup: BackupEntry) =>
    operate(backup.path, async () => {
      // The safety backup is promised to hold the current edits, also those of the last 400 ms.
      // A write that fails here is in the status bar's notice and must not stop the restore.
      await flushEdits().catch(() => {});
      await restoreBackup(folder, backup.path);
      // From here the restored records are what is saved: nothing older may be written over them.
      discardPendingEdits();
      mainStore.getState().clearMetaCache();
      await load();
      setRestoreCandidate(null);
    });

  const remove = (backup: BackupEntry) =>
    operate(backup.path, async () => {
      await deleteBackup(backup.path);
      await load();
      setDeleteCandidate(null);
    });

  const locked = busy !== null;
  return (
    <ModalDialog
      title="編集データのバックアップ"
      closeLabel="close"
      locked={locked}
      onClose={onClose}
      footer={
        <button type="button" className="c-button" disabled={locked} onClick={onClose}>
          閉じる
        </button>
      }
    >
      <p className="p-records-dialog__path" title={folder}>
        対象: {folder}
      </p>
      <p>
        <button type="button" className="c-button c-button--primary" disabled={locked} onClick={() => void create()}>
          {busy === "create" ? "作成中…" : "新規バックアップ作成"}
        </button>
      </p>
      {error !== null && <p className="p-records-dialog__error">{error}</p>}
      {loading ? (
        <p>読み込み中…</p>
      ) : backups.length === 0 ? (
        <p>バックアップなし</p>
      ) : (
        <ul className="p-backup-list">
          {backups.map((backup) => (
            <li key={backup.path} className="p-backup-list__row">
              <div className="p-backup-list__text">
                <div>{backup.timestamp}</div>
                <div className="p-backup-list__detail">
                  {backup.fileCount} 件 · {backupSizeText(backup.sizeBytes)}
                </div>
              </div>
              <button type="button" className="c-button" disabled={locked} onClick={() => setRestoreCandidate(backup)}>
                復元
              </button>
              <button
                type="button"
                className="c-button c-button--danger"
                aria-label="削除"
                title="削除"
                disabled={locked}
                onClick={() => setDeleteCandidate(backup)}
              >
                ✕
              </button>
            </li>
          ))}
        </ul>
      )}
      {restoreCandidate && (
        <div className="p-backup-confirm">
          <p>
            <strong>{restoreCandidate.timestamp}</strong> の状態に戻します。
            <br />
            現在の編集内容は自動でバックアップされます。続けますか？
          </p>
          <div className="c-modal__foot">
            <button type="button" className="c-button" disabled={locked} onClick={() => setRestoreCandidate(null)}>
              キャンセル
            </button>
            <button
              type="button"
              className="c-button c-button--primary"
              disabled={locked}
              onClick={() => void restore(restoreCandidate)}
            >
              {busy === restoreCandidate.path ? "復元中…" : "復元する"}
            </button>
          </div>
        </div>
      )}
      {deleteCandidate && (
        <div className="p-backup-confirm">
          <p>
            <strong>{deleteCandidate.timestamp}</strong> のバックアップを削除します。
            <br />
            この操作は取り消せません。
          </p>
          <div className="c-modal__foot">
            <button type="button" className="c-button" disabled={locked} onClick={() => setDeleteCandidate(null)}>
              キャンセル
            </button>
            <button
              type="button"
              className="c-button c-button--danger"
              disabled={locked}
              onClick={() => void remove(deleteCandidate)}
            >
              {busy === deleteCandidate.path ? "削除中…" : "削除"}
            </button>
          </div>
        </div>
      )}
    </ModalDialog>
  );
}
