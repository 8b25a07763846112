// The NKSC export dialog: which images go to NX Studio and what it will gain or lose, one export
// of the store's current records, and the outcome per image.

import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { exportNksc, type NkscExportReport } from "../../api/commands";
import { useI18n } from "../../i18n/useI18n";
import type { NkscExportDialogProps } from "../slots";
import { fileNameOf, nkscExportPlan } from "./nkscPlan";
import "./nikon.css";

function errorText(error: unknown): string {
  return typeof error === "string" ? error : error instanceof Error ? error.message : String(error);
}

function enabledButtons(root: HTMLElement): HTMLButtonElement[] {
  return [...root.querySelectorAll("button")].filter((button) => !button.disabled);
}

/** A modal frame: focus on open and back on close, Tab among its buttons, no key leaves it. */
function DialogFrame(props: { title: string; closeLabel: string; locked: boolean; onClose(): void; children: ReactNode; footer: ReactNode }) {
  const { locked, onClose } = props;
  const dialogRef = useRef<HTMLDivElement>(null);
  const pressedOnOverlay = useRef(false);
  const state = useRef({ locked, onClose });
  state.current = { locked, onClose };

  useEffect(() => {
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    dialogRef.current?.focus();
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      event.stopPropagation();
      if (!state.current.locked) state.current.onClose();
    };
    window.addEventListener("keydown", onKey, true);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      before?.focus();
    };
  }, []);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    event.stopPropagation();
    if (event.key !== "Tab" || !dialogRef.current) return;
    event.preventDefault();
    const buttons = enabledButtons(dialogRef.current);
    if (buttons.length === 0) return;
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
    const next = event.shiftKey
      ? buttons[at <= 0 ? buttons.length - 1 : at - 1]
      : buttons[at === -1 || at === buttons.length - 1 ? 0 : at + 1];
    next.focus();
  };

  return (
    <div
      className="p-nksc-overlay"
      onMouseDown={(event) => (pressedOnOverlay.current = event.target === event.currentTarget)}
      onMouseUp={(event) => {
        const both = pressedOnOverlay.current && event.target === event.currentTarget;
        pressedOnOverlay.current = false;
        if (both && !locked) onClose();
      }}
    >
      <div ref={dialogRef} className="p-nksc-dialog" role="dialog" aria-modal="true" tabIndex={-1} onKeyDown={onKeyDown}>
        <header className="p-nksc-dialog__head">
          <h2 className="p-nksc-dialog__title">{props.title}</h2>
          <button type="button" className="p-nksc-dialog__close" aria-label={props.closeLabel} disabled={locked} onClick={onClose}>
            ✕
          </button>
        </header>
        <div className="p-nksc-dialog__body">{props.children}</div>
        <footer className="p-nksc-dialog__foot">{props.footer}</footer>
      </div>
    </div>
  );
}

export function NkscExportDialog({ paths, flushAll, onClose }: NkscExportDialogProps) {
  const { t } = useI18n();
  const [plan] = useState(() => nkscExportPlan(paths));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [report, setReport] = useState<NkscExportReport | null>(null);
  const count = plan.items.length;

  const runExport = async () => {
    setBusy(true);
    setError(null);
    try {
      await flushAll();
      // The records as they are now, after the pending saves.
      setReport(await exportNksc(nkscExportPlan(paths).items));
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  };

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
    <DialogFrame title={t("nksc.title")} closeLabel={t("common.close")} locked={busy} onClose={onClose} footer={footer}>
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
    </DialogFrame>
  );
}
