// The NKSC export dialog: which images go to NX Studio and what it will gain or lose, one export
// of the store's current records, and the outcome per image.

import { useState } from "react";
import { exportNksc, type NkscExportReport } from "../../api/commands";
import { ModalDialog } from "../../components/ModalDialog";
import { useI18n } from "../../i18n/useI18n";
import type { NkscExportDialogProps } from "../slots";
import { fileNameOf } from "../../lib/pathNames";
import { nkscExportPlan } from "./nkscPlan";
import { runStep } from "../../lib/runStep";
import "./nikon.css";

export function NkscExportDialog({ paths, flushAll, onClose }: NkscExportDialogProps) {
  const { t } = useI18n();
  const [plan] = useState(() => nkscExportPlan(paths));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [report, setReport] = useState<NkscExportReport | null>(null);
  const count = plan.items.length;

  const runExport = () =>
    runStep({ setRunning: setBusy, setError }, async () => {
      await flushAll();
      // The records as they are now, after the pending saves.
      setReport(await exportNksc(nkscExportPlan(paths).items));
    });

  const footer = (
    <>
      <button type="button" className="c-button" disabled={busy} onClick={onClose}>
        {t("common.close")}
      </button>
      <button type="button" className="c-button c-button--primary" disabled={busy || report !== null || count === 0} onClick={() => void runExport()}>
        {busy ? t("nksc.exporting") : t("nksc.export")}
      </button>
    </>
  );

  return (
    <ModalDialog className="p-nksc-dialog" title={t("nksc.title")} closeLabel={t("common.close")} locked={busy} onClose={onClose} footer={footer}>
      <p>{t("nksc.count", { count: String(count) })}</p>
      {plan.skipped.length > 0 && <p>{t("nksc.skipped", { count: String(plan.skipped.length) })}</p>}
      {count === 0 ? (
        <p className="c-alert" role="alert">
          {t("nksc.none")}
        </p>
      ) : (
        <>
          <p>{t("nksc.description")}</p>
          <p>{t("nksc.notConverted")}</p>
          <p>
            <strong>{t("nksc.overwriteWarning")}</strong>
          </p>
          {plan.withoutRatingOrLabel > 0 && (
            <p>
              <strong>{t("nksc.clearWarning", { count: String(plan.withoutRatingOrLabel) })}</strong>
            </p>
          )}
          <p>{t("nksc.reloadNote")}</p>
        </>
      )}
      {error !== null && (
        <p className="c-alert" role="alert">
          {error}
        </p>
      )}
      {report && (
        <div className="p-nksc-dialog__report">
          <p>{t("nksc.completed", { count: String(report.succeeded) })}</p>
          {report.warnings.length > 0 && (
            <>
              <p>
                <strong>{t("nksc.notExported", { count: String(report.warnings.length) })}</strong>
              </p>
              <ul>
                {report.warnings.map((warning) => (
                  <li key={warning.imagePath}>{`${fileNameOf(warning.imagePath)}: ${warning.items.join("、")}`}</li>
                ))}
              </ul>
            </>
          )}
          {report.failures.length > 0 && (
            <div className="c-alert" role="alert">
              <p>{t("nksc.failed", { count: String(report.failures.length) })}</p>
              <ul>
                {report.failures.map((failure) => (
                  <li key={failure.imagePath}>
                    {`${fileNameOf(failure.imagePath)}: ${failure.message}`}
                    {failure.sidecarSaved ? t("nksc.sidecarSaved") : ""}
                  </li>
                ))}
              </ul>
            </div>
          )}
        </div>
      )}
    </ModalDialog>
  );
}
