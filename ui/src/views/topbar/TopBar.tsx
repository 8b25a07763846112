// The control strip of the main and contact-sheet windows: undo and redo, quarter turns,
// sorting, grid, contact-sheet, compare and full-screen windows, the more-actions menu, the
// organise and export dialogs, the selection row, the filter bar, focus evaluation and the
// similar-photo grouping controls.

import { useRef, useState } from "react";
import { currentWindowLabel, getWindow } from "@platform";
import { trashImages } from "../../api/commands";
import { useModalKeys } from "../../components/useModalKeys";
import { useI18n } from "../../i18n/useI18n";
import { openCompareWindow, openContactSheetWindow } from "../../shell/windows";
import type { SortKey } from "../../stores/browseSession";
import { mainStore, metaOf, useMainStore } from "../../stores/mainStore";
import { toSidecarRecord, type SidecarRecord } from "../../stores/meta";
import { progressStore, useProgressStore } from "../../stores/progressStore";
import { flushEdits } from "../../stores/sidecarAutosave";
import { useViewStore, viewStore } from "../../stores/viewStore";
import { errorText } from "../../lib/errorText";
import { browseTo } from "../browser/browseController";
import { overwriteWithEdits } from "../export/overwriteWithEdits";
import { slots } from "../slots";
import appIcon from "./app-icon.png?no-inline";
import { CompareIcon, ContactSheetIcon, FullscreenIcon, GridIcon } from "./icons";
import { MenuButton, MenuItem } from "./MenuButton";
import { quarterTurn, topBarRules } from "./topBarRules";
import "./topbar.css";

const SORT_KEYS: readonly { key: SortKey; text: "top.sort.takenAt" | "top.sort.fileName" | "top.sort.modifiedAt" }[] = [
  { key: "takenAt", text: "top.sort.takenAt" },
  { key: "fileName", text: "top.sort.fileName" },
  { key: "modifiedAt", text: "top.sort.modifiedAt" },
];

type OpenDialog =
  | { kind: "xmp"; paths: string[]; folder: string | null }
  | { kind: "nksc"; paths: string[] }
  | { kind: "single"; path: string; sidecar: SidecarRecord }
  | { kind: "bulk"; paths: string[] }
  | { kind: "backup"; folder: string }
  | { kind: "organize"; paths: string[] }
  | { kind: "overwrite" }
  | { kind: "trash" };

async function toggleFullscreen(): Promise<void> {
  try {
    const window = await getWindow(currentWindowLabel());
    if (!window) return;
    await window.setFullscreen(!(await window.isFullscreen()));
  } catch (error) {
    console.error("failed to toggle fullscreen:", error);
  }
}

export function TopBar({ contactSheet = false }: { contactSheet?: boolean }) {
  const { t } = useI18n();
  const paths = useMainStore((s) => s.paths);
  const currentIndex = useMainStore((s) => s.currentIndex);
  const checkedPaths = useMainStore((s) => s.checkedPaths);
  const metaByPath = useMainStore((s) => s.metaByPath);
  const currentDir = useMainStore((s) => s.currentDir);
  const sortKey = useMainStore((s) => s.sortKey);
  const sortDirection = useMainStore((s) => s.sortDirection);
  const undoCount = useMainStore((s) => s.undoStack.length);
  const redoCount = useMainStore((s) => s.redoStack.length);
  const loading = useProgressStore((s) => s.scan !== null);
  const focusRequested = useProgressStore((s) => s.focusRequested);
  const gridView = useViewStore((s) => s.gridView);

  const [actionError, setActionError] = useState<string | null>(null);
  const [overwriteSaving, setOverwriteSaving] = useState(false);
  const [trashMoving, setTrashMoving] = useState(false);
  const [dialog, setDialog] = useState<OpenDialog | null>(null);

  const rules = topBarRules({ paths, currentIndex, checkedPaths, metaByPath, currentDir, undoCount, redoCount, loading, overwriteSaving });
  const { current } = rules;
  const store = () => mainStore.getState();
  const flushAll = contactSheet ? async () => {} : flushEdits;
  const closeDialog = () => setDialog(null);
  const currentRecord = (path: string) => toSidecarRecord(metaOf(store(), path));

  const turn = (step: number) => {
    if (current === null) return;
    store().setTransform(current, { orientationRotation: quarterTurn(metaOf(store(), current).transform.orientationRotation, step) });
  };

  const sortBy = (key: SortKey, direction: typeof sortDirection) => {
    store().setSort(key, direction);
    const dir = store().currentDir;
    if (!contactSheet && dir !== null) void browseTo(dir, key, direction);
  };

  const overwrite = async () => {
    if (current === null) return;
    setDialog(null);
    setOverwriteSaving(true);
    try {
      await overwriteWithEdits(current, { role: contactSheet ? "contact-sheet" : "main", flushPendingSaves: flushAll });
    } catch (error) {
      setActionError(errorText(error));
    } finally {
      setOverwriteSaving(false);
    }
  };

  const trash = async () => {
    setTrashMoving(true);
    try {
      await trashImages(rules.rejected);
      setDialog(null);
    } catch (error) {
      setActionError(errorText(error));
    } finally {
      setTrashMoving(false);
    }
  };

  const openExport = () => {
    if (rules.checkedCount > 0) setDialog({ kind: "bulk", paths: [...checkedPaths] });
    else if (current !== null) setDialog({ kind: "single", path: current, sidecar: currentRecord(current) });
  };

  const { dialogs } = slots;
  const GroupingControls = slots.groupingControls;
  const FilterBar = slots.filterBar;

  return (
    <div className={`p-top-bar${contactSheet ? " p-top-bar--contact-sheet" : ""}`}>
      <div className="p-top-bar__logo">
        <img src={appIcon} width={28} height={28} alt="" aria-hidden="true" />
        <span className="p-top-bar__logo-text">Quorvel</span>
      </div>
      <div className="p-top-bar__rows">
        <div className="p-top-bar__row">
          <div className="p-top-bar__scroll">
            <div className="p-top-bar__zone">
              <button type="button" className="p-top-bar__icon-button" title={t("top.undo")} aria-label={t("top.undo")} disabled={!rules.canUndo} onClick={() => store().undo()}>
                ↶
              </button>
              <button type="button" className="p-top-bar__icon-button" title={t("top.redo")} aria-label={t("top.redo")} disabled={!rules.canRedo} onClick={() => store().redo()}>
                ↷
              </button>
            </div>
            <div className="p-top-bar__zone" role="group" aria-label={t("top.rotateGroup")}>
              <button type="button" className="p-top-bar__icon-button" title={t("top.rotateLeft")} aria-label={t("top.rotateLeft")} disabled={!rules.canRotate} onClick={() => turn(-90)}>
                ⟲
              </button>
              <button type="button" className="p-top-bar__icon-button" title={t("top.rotateRight")} aria-label={t("top.rotateRight")} disabled={!rules.canRotate} onClick={() => turn(90)}>
                ⟳
              </button>
            </div>
            <div className="p-top-bar__zone" role="group" aria-label={t("top.sort")}>
              <span className="p-top-bar__text">{t("top.sortLabel")}</span>
              <select
                title={t("top.sort")}
                aria-label={t("top.sort")}
                value={sortKey}
                disabled={!rules.canSort}
                onChange={(event) => sortBy(event.target.value as SortKey, sortDirection)}
              >
                {SORT_KEYS.map(({ key, text }) => (
                  <option key={key} value={key}>
                    {t(text)}
                  </option>
                ))}
              </select>
              <button
                type="button"
                className="p-top-bar__icon-button"
                title={`${t("top.sortDirection")}: ${t(sortDirection === "asc" ? "top.sort.asc" : "top.sort.desc")}`}
                aria-label={`${t("top.sortDirection")}: ${t(sortDirection === "asc" ? "top.sort.asc" : "top.sort.desc")}`}
                disabled={!rules.canSort}
                onClick={() => sortBy(sortKey, sortDirection === "asc" ? "desc" : "asc")}
              >
                {sortDirection === "asc" ? "↑" : "↓"}
              </button>
            </div>
            <div className="p-top-bar__zone">
              {!contactSheet && (
                <button
                  type="button"
                  className={`p-top-bar__icon-button${gridView ? " is-pressed" : ""}`}
                  title={t("top.gridView")}
                  aria-label={t("top.gridView")}
                  aria-pressed={gridView}
                  onClick={() => viewStore.getState().toggleGridView()}
                >
                  <GridIcon />
                </button>
              )}
              {!contactSheet && (
                <button
                  type="button"
                  className="p-top-bar__icon-button"
                  title={t("contactSheet.windowTitle")}
                  aria-label={t("top.contactSheet")}
                  onClick={() => void openContactSheetWindow()}
                >
                  <ContactSheetIcon />
                </button>
              )}
              <button
                type="button"
                className="p-top-bar__icon-button"
                title={t("top.compareTitle")}
                aria-label={t("top.compareTitle")}
                disabled={!rules.canCompare}
                onClick={() => void openCompareWindow()}
              >
                <CompareIcon />
              </button>
              <button type="button" className="p-top-bar__icon-button" title={t("top.fullscreen")} aria-label={t("top.fullscreen")} onClick={() => void toggleFullscreen()}>
                <FullscreenIcon />
              </button>
            </div>
            {actionError && (
              <span className="p-top-bar__action-error" role="alert" title={actionError}>
                {actionError}
              </span>
            )}
          </div>
          <div className="p-top-bar__zone p-top-bar__zone--right">
            <MenuButton icon="⋯" label={t("top.moreActions")}>
              {(close) => (
                <>
                  <div className="p-top-bar__menu-heading">{t("top.menu.saveLink")}</div>
                  <MenuItem
                    close={close}
                    disabled={!rules.canExportXmp}
                    onChoose={() => setDialog({ kind: "xmp", paths: rules.targets, folder: currentDir })}
                  >
                    {t("top.menu.xmp")}
                  </MenuItem>
                  {rules.showNksc && (
                    <MenuItem close={close} disabled={!rules.canExportNksc} onChoose={() => setDialog({ kind: "nksc", paths: rules.targets })}>
                      {t("top.menu.nksc")}
                    </MenuItem>
                  )}
                  <MenuItem
                    close={close}
                    title={t("top.backupTitle")}
                    disabled={!rules.canBackup}
                    onChoose={() => {
                      if (currentDir !== null) setDialog({ kind: "backup", folder: currentDir });
                    }}
                  >
                    {t("top.menu.backup")}
                  </MenuItem>
                  <div className="p-top-bar__menu-separator" role="separator" />
                  <div className="p-top-bar__menu-heading">{t("top.menu.irreversible")}</div>
                  <MenuItem
                    close={close}
                    danger
                    disabled={!rules.canOverwrite}
                    onChoose={() => {
                      setActionError(null);
                      setDialog({ kind: "overwrite" });
                    }}
                  >
                    <span>{overwriteSaving ? t("top.overwriteSaving") : t("top.menu.overwrite")}</span>
                    <span className="p-top-bar__menu-note">{t("top.menu.overwriteNote")}</span>
                  </MenuItem>
                  <MenuItem close={close} danger disabled={!rules.canTrash} onChoose={() => setDialog({ kind: "trash" })}>
                    <span>{t("top.menu.trash")}</span>
                    <span className="p-top-bar__menu-note">{t("top.menu.trashCount", { count: String(rules.rejected.length) })}</span>
                  </MenuItem>
                </>
              )}
            </MenuButton>
            <button
              type="button"
              className="p-top-bar__button p-top-bar__button--secondary"
              disabled={!rules.canOrganize}
              onClick={() => setDialog({ kind: "organize", paths: paths.filter((path) => checkedPaths.has(path)) })}
            >
              {t("top.organize")}
            </button>
            <button type="button" className="p-top-bar__button p-top-bar__button--primary" disabled={!rules.canExport} onClick={openExport}>
              {t("top.export")}
              {rules.checkedCount > 0 && <span className="c-badge p-top-bar__badge">{rules.checkedCount}</span>}
            </button>
          </div>
        </div>
        <div className="p-top-bar__row p-top-bar__row--second">
          <div className="p-top-bar__flow">
            {paths.length > 0 && (
              <div className="p-top-bar__zone">
                <button type="button" className="p-top-bar__button p-top-bar__button--ghost" disabled={!rules.canSelectAll} onClick={() => store().selectAll()}>
                  {t("top.selectAll")}
                </button>
                {rules.checkedCount > 0 && <span className="c-badge p-top-bar__badge">{rules.checkedCount}</span>}
                {rules.showClearSelection && (
                  <button type="button" className="p-top-bar__button p-top-bar__button--ghost" onClick={() => store().clearChecked()}>
                    {t("top.clearSelection")}
                  </button>
                )}
              </div>
            )}
            {paths.length > 0 && FilterBar && <FilterBar />}
            <div className="p-top-bar__zone p-top-bar__zone--right">
              <button
                type="button"
                className="p-top-bar__button p-top-bar__button--secondary"
                title={focusRequested ? t("top.stopFocus") : t("top.evaluateFocus")}
                disabled={!rules.canEvaluateFocus}
                onClick={() => {
                  const progress = progressStore.getState();
                  if (focusRequested) progress.stopFocusEvaluation();
                  else progress.startFocusEvaluation();
                }}
              >
                {focusRequested ? t("top.stopFocus") : t("top.evaluateFocus")}
              </button>
              {GroupingControls && <GroupingControls contactSheet={contactSheet} />}
            </div>
          </div>
        </div>
      </div>

      {dialog?.kind === "xmp" && dialogs.xmpExport && <dialogs.xmpExport paths={dialog.paths} folder={dialog.folder} onClose={closeDialog} />}
      {dialog?.kind === "nksc" && dialogs.nkscExport && <dialogs.nkscExport paths={dialog.paths} flushAll={flushAll} onClose={closeDialog} />}
      {dialog?.kind === "single" && dialogs.singleExport && (
        <dialogs.singleExport path={dialog.path} sidecar={dialog.sidecar} onClose={closeDialog} />
      )}
      {dialog?.kind === "bulk" && dialogs.bulkExport && <dialogs.bulkExport paths={dialog.paths} onClose={closeDialog} />}
      {dialog?.kind === "backup" && dialogs.backup && <dialogs.backup folder={dialog.folder} onClose={closeDialog} />}
      {dialog?.kind === "organize" && dialogs.moveSelected && (
        <dialogs.moveSelected paths={dialog.paths} flushAll={flushAll} onClose={closeDialog} />
      )}
      {dialog?.kind === "overwrite" && (
        <ConfirmDialog
          lines={[t("top.overwriteConfirm"), t("top.irreversibleConfirm")]}
          cancel={t("common.cancel")}
          confirm={t("top.overwrite")}
          onCancel={closeDialog}
          onConfirm={() => void overwrite()}
        />
      )}
      {dialog?.kind === "trash" && (
        <ConfirmDialog
          lines={[t("top.trashConfirm", { count: String(rules.rejected.length) }), t("top.trashIrreversible")]}
          cancel={t("common.cancel")}
          confirm={trashMoving ? t("top.trashMoving") : t("top.trashMove")}
          busy={trashMoving}
          onCancel={closeDialog}
          onConfirm={() => void trash()}
        />
      )}
    </div>
  );
}

interface ConfirmDialogProps {
  lines: [string, string];
  cancel: string;
  confirm: string;
  busy?: boolean;
  onCancel: () => void;
  onConfirm: () => void;
}

function ConfirmDialog({ lines, cancel, confirm, busy = false, onCancel, onConfirm }: ConfirmDialogProps) {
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
