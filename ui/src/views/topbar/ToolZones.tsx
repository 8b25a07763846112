// The left part of the top bar's first row: undo and redo, the quarter turns, sorting, and the
// grid, contact-sheet, compare and full-screen buttons.

import { currentWindowLabel, getWindow } from "@platform";
import { useI18n } from "../../i18n/useI18n";
import { openCompareWindow, openContactSheetWindow } from "../../shell/windows";
import type { SortDirection, SortKey } from "../../stores/browseSession";
import { mainStore, useMainStore } from "../../stores/mainStore";
import { useViewStore, viewStore } from "../../stores/viewStore";
import { CompareIcon, ContactSheetIcon, FullscreenIcon, GridIcon } from "./icons";
import type { TopBarRules } from "./topBarRules";

const SORT_KEYS: readonly { key: SortKey; text: "top.sort.takenAt" | "top.sort.fileName" | "top.sort.modifiedAt" }[] = [
  { key: "takenAt", text: "top.sort.takenAt" },
  { key: "fileName", text: "top.sort.fileName" },
  { key: "modifiedAt", text: "top.sort.modifiedAt" },
];

async function toggleFullscreen(): Promise<void> {
  try {
    const window = await getWindow(currentWindowLabel());
    if (!window) return;
    await window.setFullscreen(!(await window.isFullscreen()));
  } catch (error) {
    console.error("failed to toggle fullscreen:", error);
  }
}

export interface ToolZonesProps {
  contactSheet: boolean;
  rules: TopBarRules;
  turn: (step: number) => void;
  sortBy: (key: SortKey, direction: SortDirection) => void;
}

export function ToolZones({ contactSheet, rules, turn, sortBy }: ToolZonesProps) {
  const { t } = useI18n();
  const sortKey = useMainStore((s) => s.sortKey);
  const sortDirection = useMainStore((s) => s.sortDirection);
  const gridView = useViewStore((s) => s.gridView);
  const store = () => mainStore.getState();
  return (
    <>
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
    </>
  );
}
