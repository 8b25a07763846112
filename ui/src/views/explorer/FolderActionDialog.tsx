// The small modal dialog of a folder rename or trash, modal to the keyboard (useModalKeys).

import { useRef, useState } from "react";
import { useModalKeys } from "../../components/useModalKeys";
import { useI18n } from "../../i18n/useI18n";
import { errorText } from "../../lib/errorText";
import type { FolderAction } from "./explorerStore";

export interface FolderActionDialogProps {
  action: FolderAction;
  onSubmit: (name: string) => Promise<void>;
  onClose: () => void;
}

const lastSegment = (path: string) => path.split(/[\\/]/).filter((part) => part !== "").pop() ?? "";

export function FolderActionDialog({ action, onSubmit, onClose }: FolderActionDialogProps) {
  const { t } = useI18n();
  const [name, setName] = useState(() => lastSegment(action.path));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const dialog = useRef<HTMLDivElement>(null);
  const field = useRef<HTMLInputElement>(null);
  const cancel = useRef<HTMLButtonElement>(null);
  const busyRef = useRef(false);
  const title = action.kind === "rename" ? t("folder.rename") : t("folder.trash");
  const titleId = `folder-action-title-${action.kind}`;
  const canSubmit = !busy && (action.kind === "trash" || name.trim() !== "");

  useModalKeys(dialog, {
    initialFocus: action.kind === "rename" ? field : cancel,
    onEscape: () => {
      if (!busyRef.current) onClose();
    },
  });

  const submit = async () => {
    if (busyRef.current || !canSubmit) return;
    busyRef.current = true;
    setBusy(true);
    setError(null);
    try {
      await onSubmit(name.trim());
    } catch (failure) {
      setError(errorText(failure));
      busyRef.current = false;
      setBusy(false);
    }
  };

  return (
    <div className="p-folder-action-backdrop">
      <div ref={dialog} className="p-folder-action" role="dialog" aria-modal="true" aria-labelledby={titleId}>
        <div className="p-folder-action__head">
          <h2 id={titleId} className="p-folder-action__title">
            {title}
          </h2>
          <button type="button" className="p-folder-action__close" aria-label={t("common.cancel")} disabled={busy} onClick={onClose}>
            ✕
          </button>
        </div>
        <form
          className="p-folder-action__body"
          onSubmit={(event) => {
            event.preventDefault();
            void submit();
          }}
        >
          <p className="p-folder-action__path">{action.path}</p>
          {action.kind === "rename" ? (
            <label className="p-folder-action__field">
              <span>{t("folder.newName")}</span>
              <input
                ref={field}
                className="c-text-field"
                type="text"
                value={name}
                disabled={busy}
                onFocus={(event) => event.target.select()}
                onChange={(event) => setName(event.target.value)}
              />
            </label>
          ) : (
            <p>{t("folder.trashConfirm")}</p>
          )}
          {error !== null && (
            <p className="c-alert" role="alert">
              {error}
            </p>
          )}
          <div className="p-folder-action__actions">
            <button ref={cancel} type="button" className="c-button" disabled={busy} onClick={onClose}>
              {t("common.cancel")}
            </button>
            <button
              type="submit"
              className={`c-button ${action.kind === "rename" ? "c-button--primary" : "c-button--danger"}`}
              disabled={!canSubmit}
            >
              {busy ? t("common.loading") : title}
            </button>
          </div>
        </form>
      </div>
    </div>
  );
}
