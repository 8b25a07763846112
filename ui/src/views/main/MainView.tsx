// The main window: a fixed grid of header, left pane, centre, right pane, bottom pane and
// status bar. Panels and views of other parts of the program fill the slots marked below.

import { useEffect, useState } from "react";
import { setCacheConfig } from "../../api/commands";
import { CollapsedBar } from "../../components/CollapsedBar";
import { Splitter } from "../../components/Splitter";
import { StatusBar } from "../../components/StatusBar";
import { useI18n, useLanguageSync } from "../../i18n/useI18n";
import { followHostEvent } from "../../lib/hostEvents";
import { readStoredCacheLimits } from "../../shell/cacheConfig";
import { openManualWindow, openSettingsWindow } from "../../shell/windows";
import { useMainStore } from "../../stores/mainStore";
import {
  ensureItems,
  LEFT_PANEL_IDS,
  RIGHT_PANEL_IDS,
  setPaneSize,
  usePaneLayout,
} from "../../stores/paneLayout";
import { useViewStore } from "../../stores/viewStore";
import { useSidecarAutosave } from "../../stores/sidecarAutosave";
import { useWindowSync } from "../../sync/windowSync";
import { browseTo } from "../browser/browseController";
import { useBrowseSession, useFolderDrop, useLiveRefresh } from "../browser/browseHooks";
import { Filmstrip } from "../browser/Filmstrip";
import { GridView } from "../browser/GridView";
import { gridTemplate } from "./gridTemplate";
import { SlotPanel } from "./SlotPanel";
import { slots, type PanelId } from "../slots";
import "./main.css";

const EDIT_TAB_PANELS: readonly PanelId[] = ["histogram", "develop", "transform", "metadata"];

type RightTab = "edit" | "info" | "settings";
const RIGHT_TABS: readonly { id: RightTab; label: string }[] = [
  { id: "edit", label: "編集" },
  { id: "info", label: "情報" },
  { id: "settings", label: "設定" },
];

/** The main window's own start: stored cache limits to the back end, and the menu's window events. */
function useMainWindowStart(): void {
  useEffect(() => {
    const limits = readStoredCacheLimits();
    if (limits) setCacheConfig(limits.maxSizeMb, limits.maxAgeDays).catch(() => {});
    const stopSettings = followHostEvent("open-settings", () => void openSettingsWindow());
    const stopManual = followHostEvent("open-manual", () => void openManualWindow());
    return () => {
      stopSettings();
      stopManual();
    };
  }, []);
}

function LeftPane() {
  const { t } = useI18n();
  const togglePane = useMainStore((s) => s.togglePane);
  const { leftOrder } = usePaneLayout();
  useEffect(() => ensureItems("left", LEFT_PANEL_IDS), []);
  return (
    <>
      <div className="l-app__pane-edge l-app__pane-edge--end">
        <button type="button" className="l-app__edge-button" aria-label="collapse left" title={t("pane.close")} onClick={() => togglePane("left")}>
          ‹
        </button>
      </div>
      <div className="p-folder-explorer">
        {slots.leftPaneHead && <slots.leftPaneHead />}
        {leftOrder
          .filter((id): id is PanelId => (LEFT_PANEL_IDS as readonly string[]).includes(id))
          .map((id) => (
            <SlotPanel key={id} id={id} side="left" />
          ))}
      </div>
    </>
  );
}

function RightPane() {
  const { t } = useI18n();
  const togglePane = useMainStore((s) => s.togglePane);
  const { rightOrder } = usePaneLayout();
  const [tab, setTab] = useState<RightTab>("edit");
  return (
    <>
      <div className="l-app__pane-edge l-app__pane-edge--start">
        <button type="button" className="l-app__edge-button" aria-label="collapse right" title={t("pane.close")} onClick={() => togglePane("right")}>
          ›
        </button>
      </div>
      <div className="l-app__tabs" role="tablist" aria-label="right pane tabs">
        {RIGHT_TABS.map(({ id, label }) => (
          <button
            key={id}
            type="button"
            role="tab"
            aria-selected={tab === id}
            className={`l-app__tab${tab === id ? " is-active" : ""}`}
            onClick={() => setTab(id)}
          >
            {label}
          </button>
        ))}
      </div>
      <div className="l-app__tab-body" role="tabpanel">
        {tab === "edit" &&
          rightOrder
            .filter((id): id is PanelId => (EDIT_TAB_PANELS as readonly string[]).includes(id))
            .map((id) => <SlotPanel key={id} id={id} side="right" />)}
        {tab === "info" && <SlotPanel id="exif" />}
        {tab === "settings" && (
          <div className="p-right-settings">
            <button type="button" className="c-button c-button--block" onClick={() => void openSettingsWindow()}>
              設定画面を開く
            </button>
            <h3 className="p-right-settings__heading">ショートカット一覧</h3>
            {slots.shortcutList && <slots.shortcutList />}
          </div>
        )}
      </div>
    </>
  );
}

function BottomPane() {
  const togglePane = useMainStore((s) => s.togglePane);
  return (
    <>
      <button type="button" className="l-app__bottom-collapse" aria-label="collapse bottom" onClick={() => togglePane("bottom")}>
        ▾
      </button>
      <Filmstrip />
    </>
  );
}

export function MainView() {
  useLanguageSync();
  // Started here in this order as they exist: key handling, sidecar autosave, update controller,
  // folder refresh, focus evaluation and EXIF index come before the window synchronisation;
  // the folder drop handler and the session restore after it.
  useSidecarAutosave();
  useLiveRefresh();
  useWindowSync("main", browseTo);
  useFolderDrop();
  useBrowseSession();
  useMainWindowStart();
  // The registered services are fixed before the first render, so the hook order never changes.
  for (const service of slots.mainServices) service();

  const { t } = useI18n();
  const collapsed = useMainStore((s) => s.collapsed);
  const togglePane = useMainStore((s) => s.togglePane);
  const gridView = useViewStore((s) => s.gridView);
  const layout = usePaneLayout();
  useEffect(() => ensureItems("right", RIGHT_PANEL_IDS));

  const { columns, rows } = gridTemplate(collapsed, layout);
  return (
    <div className="l-app" style={{ gridTemplateColumns: columns, gridTemplateRows: rows }}>
      <header className="l-app__header">{slots.topBar && <slots.topBar />}</header>
      <aside className="l-app__left">
        {collapsed.left ? (
          <CollapsedBar label={t("app.folder")} arrow="›" vertical onExpand={() => togglePane("left")} />
        ) : (
          <LeftPane />
        )}
      </aside>
      <main className="l-app__centre">
        <div className={gridView ? "l-app__grid-slot" : "l-app__viewer-slot"}>
          {gridView ? <GridView /> : slots.viewer && <slots.viewer />}
        </div>
        {!collapsed.left && <Splitter edge="left" size={layout.leftPaneSize} onResize={(px) => setPaneSize("left", px)} />}
        {!collapsed.right && <Splitter edge="right" size={layout.rightPaneSize} onResize={(px) => setPaneSize("right", px)} />}
        {!collapsed.bottom && (
          <Splitter edge="bottom" size={layout.bottomPaneSize} onResize={(px) => setPaneSize("bottom", px)} />
        )}
      </main>
      <aside className="l-app__right">
        {collapsed.right ? (
          <CollapsedBar label={t("app.edit")} arrow="‹" vertical onExpand={() => togglePane("right")} />
        ) : (
          <RightPane />
        )}
      </aside>
      <section className="l-app__bottom">
        {collapsed.bottom ? (
          <CollapsedBar label={t("app.filmstrip")} arrow="▴" vertical={false} onExpand={() => togglePane("bottom")} />
        ) : (
          <BottomPane />
        )}
      </section>
      <div className="l-app__status">
        <StatusBar notification={slots.statusNotification && <slots.statusNotification />} />
      </div>
      {slots.mainOverlays.map((Overlay, index) => (
        <Overlay key={index} />
      ))}
    </div>
  );
}
