// Exporting the current image: the folder defaults to the image's own, and a name that is taken
// is asked about before anything is written.

import { useState } from "react";
import { checkFileExists, exportImage } from "../../api/commands";
import { ModalDialog } from "../../components/ModalDialog";
import { fileNameOf } from "../../lib/pathNames";
import { errorText } from "../../lib/errorText";
import type { SingleExportDialogProps } from "../slots";
import { ExportForm, OutputFolderRow } from "./ExportForm";
import {
  defaultExportSettings,
  expectedTarget,
  folderOf,
  formatReason,
  metadataArgument,
  resizeArgument,
  SINGLE_LONG_EDGE_PRESETS,
} from "./exportSettings";
import { useExportSupport } from "./useExportSupport";
import "./export.css";

export function SingleExportDialog({ path, sidecar, onClose }: SingleExportDialogProps) {
  const [settings, setSettings] = useState(defaultExportSettings);
  const [folder, setFolder] = useState<string | null>(() => folderOf(path));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [collision, setCollision] = useState<string | null>(null);
  const paths = [path];
  const support = useExportSupport(paths);
  const formatOk = formatReason(support, settings.format, false) === null;

  const send = async (appendIfExists: boolean) => {
    if (folder === null) return;
    setCollision(null);
    setBusy(true);
    setError(null);
    try {
      const written = await exportImage({
        imagePath: path,
        sidecar: { ...sidecar, version: 2 },
        outputDir: folder,
        format: settings.format,
        quality: settings.quality,
        resize: resizeArgument(settings),
        appendIfExists,
        metadata: metadataArgument(settings, paths),
      });
      console.log("exported:", written);
      onClose();
    } catch (e) {
      setError(errorText(e));
      setBusy(false);
    }
  };

  const start = async () => {
    if (folder === null) return;
    const target = expectedTarget(folder, path, settings.format);
    try {
      if (await checkFileExists(target)) {
        setCollision(target);
        return;
      }
    } catch (e) {
      setError(errorText(e));
      return;
    }
    await send(true);
  };

  return (
    <ModalDialog
      className="c-modal--form p-export-dialog"
      title="書き出し"
      closeLabel="閉じる"
      locked={false}
      onClose={onClose}
      footer={
        <button
          type="button"
          className="c-button c-button--primary"
          disabled={busy || folder === null || collision !== null || !formatOk}
          onClick={() => void start()}
        >
          {busy ? "書き出し中…" : "書き出し"}
        </button>
      }
    >
      <OutputFolderRow folder={folder} disabled={busy} onPick={setFolder} />
      <ExportForm
        settings={settings}
        onChange={setSettings}
        paths={paths}
        support={support}
        bulk={false}
        longEdgePresets={SINGLE_LONG_EDGE_PRESETS}
        disabled={busy}
      />
      {collision !== null && (
        <div className="p-export-dialog__collision" role="alert">
          <b>{fileNameOf(collision)}</b> は既に存在します。どうしますか？
          <div className="p-export-dialog__buttons">
            <button type="button" className="c-button" onClick={() => void send(true)}>
              番号を付加して保存
            </button>
            <button type="button" className="c-button" onClick={() => void send(false)}>
              上書き保存
            </button>
          </div>
        </div>
      )}
      {error !== null && <p className="p-export-dialog__error">{error}</p>}
    </ModalDialog>
  );
}
