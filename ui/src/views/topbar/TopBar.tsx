// The control strip of the main and contact-sheet windows: the tool zones of the first row
// (ToolZones), the more-actions menu, the organise and export buttons, the selection row, the
// filter bar, focus evaluation and the similar-photo grouping controls, and the dialogs they open.

import { useState } from "react";
import { trashImages } from "../../api/commands";
import { useI18n } from "../../i18n/useI18n";
import { errorText } from "../../lib/errorText";
import type { SortDirection, SortKey } from "../../stores/browseSession";
import { mainStore, metaOf, shownIndex, useMainStore } from "../../stores/mainStore";
import { toSidecarRecord } from "../../stores/meta";
import { useProgressStore } from "../../stores/progressStore";
import { flushEdits } from "../../stores/sidecarAutosave";
import { browseTo } from "../browser/browseController";
import { overwriteWithEdits } from "../export/overwriteWithEdits";
import { slots } from "../slots";
import appIcon from "./app-icon.png?no-inline";
import { ConfirmDialog } from "./ConfirmDialog";
import { MoreActionsMenu } from "./MoreActionsMenu";
import { FocusButton, SelectionZone } from "./SecondRow";
import { ToolZones } from "./ToolZones";
import { TopBarDialogs, type OpenDialog } from "./TopBarDialogs";
import { quarterTurn, topBarRules } from "./topBarRules";
import "./topbar.css";

export function TopBar({ contactSheet = false }: { contactSheet?: boolean }) {
  const { t } = useI18n();
  const paths = useMainStore((s) => s.paths);
  // The top bar's actions on "the current image" take the one the filter shows.
  const currentIndex = useMainStore(shownIndex);
  const checkedPaths = useMainStore((s) => s.checkedPaths);
  const metaByPath = useMainStore((s) => s.metaByPath);
  const currentDir = useMainStore((s) => s.currentDir);
  const undoCount = useMainStore((s) => s.undoStack.length);
  const redoCount = useMainStore((s) => s.redoStack.length);
  const loading = useProgressStore((s) => s.scan !== null);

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

  const sortBy = (key: SortKey, direction: SortDirection) => {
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

  const openDialog = (next: OpenDialog) => {
    // An overwrite starts from a clean slate; a trash keeps the last error in view until it runs.
    if (next.kind === "overwrite") setActionError(null);
    setDialog(next);
  };

  const openExport = () => {
    if (rules.checkedCount > 0) setDialog({ kind: "bulk", paths: [...checkedPaths] });
    else if (current !== null) setDialog({ kind: "single", path: current, sidecar: currentRecord(current) });
  };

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
            <ToolZones contactSheet={contactSheet} rules={rules} turn={turn} sortBy={sortBy} />
            {actionError && (
              <span className="p-top-bar__action-error" role="alert" title={actionError}>
                {actionError}
              </span>
            )}
          </div>
          <div className="p-top-bar__zone p-top-bar__zone--right">
            <MoreActionsMenu rules={rules} overwriteSaving={overwriteSaving} onOpen={openDialog} />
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
            {paths.length > 0 && <SelectionZone rules={rules} />}
            {paths.length > 0 && FilterBar && <FilterBar />}
            <div className="p-top-bar__zone p-top-bar__zone--right">
              <FocusButton canEvaluate={rules.canEvaluateFocus} />
              {GroupingControls && <GroupingControls contactSheet={contactSheet} />}
            </div>
          </div>
        </div>
      </div>

      <TopBarDialogs dialog={dialog} flushAll={flushAll} onClose={closeDialog} />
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
