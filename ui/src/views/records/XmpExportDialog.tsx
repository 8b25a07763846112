// The XMP export dialog: what is exported, the output folder for the standalone .xmp files (JPEG
// files get their packet embedded and need none), one export and its count or error.

import { useState } from "react";
import { exportXmp, pickDirectory, type ExportItem } from "../../api/commands";
import { useI18n } from "../../i18n/useI18n";
import { mainStore } from "../../stores/mainStore";
import { toSidecarRecord } from "../../stores/meta";
import type { XmpExportDialogProps } from "../slots";
import { ModalDialog } from "../../components/ModalDialog";
import { errorText } from "../../lib/errorText";
import { runStep } from "../../lib/runStep";
import "./records.css";

export const isJpegPath = (path: string) => /\.jpe?g$/i.test(path);

/** Each path with the store's record as it is now, or null so the back end reads the stored one. */
export function exportItems(paths: readonly string[]): ExportItem[] {
  const { metaByPath } = mainStore.getState();
  return paths.map((imagePath) => {
    const meta = metaByPath.get(imagePath);
    return { imagePath, data: meta ? toSidecarRecord(meta) : null };
  });
}

export function XmpExportDialog({ paths, folder, onClose }: XmpExportDialogProps) {
  const { t } = useI18n();
  const [outputDir, setOutputDir] = useState(folder ?? "");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [completed, setCompleted] = useState<number | null>(null);
  const needsFolder = paths.some((path) => !isJpegPath(path));

  const runExport = () =>
    runStep({ setRunning: setBusy, setError }, async () => setCompleted(await exportXmp(exportItems(paths), outputDir)));

  const chooseFolder = async () => {
    try {
      const chosen = await pickDirectory();
      if (chosen !== null) setOutputDir(chosen);
    } catch (failure) {
      setError(errorText(failure));
    }
  };

  const done = completed !== null;
  return (
    <ModalDialog
      title={t("xmp.title")}
      closeLabel={t("common.close")}
      locked={busy}
      onClose={onClose}
      footer={
        <>
          <button type="button" className="c-button" disabled={busy} onClick={onClose}>
            {t("common.close")}
          </button>
          <button type="button" className="c-button c-button--primary" disabled={busy || done} onClick={() => void runExport()}>
            {busy ? t("xmp.exporting") : t("xmp.export")}
          </button>
        </>
      }
    >
      <p>{t("xmp.count", { count: paths.length })}</p>
      <p>{t("xmp.compatibility")}</p>
      <p>{t("xmp.formatNote")}</p>
      <p>{t("xmp.noOverwrite")}</p>
      {needsFolder && (
        <>
          <p>
            {t("xmp.outputFolder")}
            <br />
            <span className="p-records-dialog__path">{outputDir}</span>
          </p>
          <p>
            <button type="button" className="c-button" disabled={busy || done} onClick={() => void chooseFolder()}>
              {t("xmp.chooseFolder")}
            </button>
          </p>
        </>
      )}
      {error !== null && (
        <p className="p-records-dialog__error" role="alert">
          {error}
        </p>
      )}
      {done && (
        <p className="p-records-dialog__status" role="status">
          {t("xmp.completed", { count: completed })}
        </p>
      )}
    </ModalDialog>
  );
}
