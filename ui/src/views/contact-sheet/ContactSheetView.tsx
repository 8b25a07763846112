// The contact-sheet window: the main window's listing as a large grid with a metadata bar and
// keys of its own for marking and moving. Its marks travel back to the main window, which
// alone writes the records.

import { useVirtualizer } from "@tanstack/react-virtual";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { LargeSizeIcon, SmallSizeIcon } from "../../components/SizeIcons";
import { LABEL_COLORS, type CellActivation } from "../../components/ThumbnailCell";
import { StatusBar } from "../../components/StatusBar";
import { useI18n, useLanguageSync } from "../../i18n/useI18n";
import { mainStore, useMainStore, visiblePaths } from "../../stores/mainStore";
import { COLOR_LABELS, LABEL_KEY_CODES } from "../../stores/meta";
import { useSidecarLoader } from "../../stores/sidecarLoader";
import { useWindowSync } from "../../sync/windowSync";
import { GRID_GAP, GRID_PADDING, GRID_SIZE_DEFAULT, GRID_SIZE_MAX, GRID_SIZE_MIN, GRID_SIZE_STEP, gridLayout } from "../browser/GridView";
import { ListedCell } from "../browser/ListedCell";
import { clickVisible, type SelectionAnchor } from "../browser/selection";
import { useElementSize } from "../browser/useElementSize";
import { isMacPlatform, keyBindingStore, matchesBinding } from "../keys/keyBindings";
import { marking } from "../marking/marking";
import { useMarkTargets } from "../marking/MetadataPanel";
import { PopupMenuHost } from "../marking/popupMenu";
import { useThumbnailMenus } from "../marking/thumbnailMenu";
import { slots } from "../slots";
import "./contactSheet.css";

function baseName(path: string): string {
  const name = path.split(/[\\/]/).pop();
  return name ? name : path;
}

/** The visible position an arrow key moves to, or null when nothing moves. */
export function arrowTarget(key: string, position: number, count: number, columns: number): number | null {
  if (count === 0) return null;
  if (position < 0) return 0;
  switch (key) {
    case "ArrowUp":
      return position >= columns ? position - columns : null;
    case "ArrowDown": {
      const lastRow = Math.floor((count - 1) / columns);
      return Math.floor(position / columns) < lastRow ? Math.min(count - 1, position + columns) : null;
    }
    case "ArrowLeft":
      return Math.max(0, position - 1);
    case "ArrowRight":
      return Math.min(count - 1, position + 1);
    default:
      return null;
  }
}

const SELECTIONS = [
  ["selection.picked", "picked"],
  ["selection.rejected", "rejected"],
  ["selection.reset", "none"],
] as const;

/** The contact sheet's keys; answers true when the key was handled. */
export function handleContactSheetKey(event: KeyboardEvent, columns: number, mac = isMacPlatform()): boolean {
  const tag = (event.target as HTMLElement | null)?.tagName;
  if (tag === "INPUT" || tag === "TEXTAREA") return false;
  const s = mainStore.getState();
  const done = () => (event.preventDefault(), true);
  const mod = mac ? event.metaKey : event.ctrlKey;
  if (mod && event.code === "KeyZ") return (event.shiftKey ? s.redo() : s.undo(), done());
  if (event.ctrlKey && event.code === "KeyY") return (s.redo(), done());
  if (event.key === "Escape") return (s.clearChecked(), done());
  if (event.key.startsWith("Arrow")) {
    const visible = visiblePaths(s);
    const target = arrowTarget(event.key, visible.indexOf(s.paths[s.currentIndex]), visible.length, columns);
    if (target !== null) s.setCurrentIndex(s.paths.indexOf(visible[target]));
    return done();
  }
  const path = s.paths[s.currentIndex];
  if (path === undefined) return false;
  const bindings = keyBindingStore.getState().bindings;
  for (const [id, status] of SELECTIONS) {
    if (matchesBinding(event, bindings[id])) return (void marking.markSelectionStatus(path, status), done());
  }
  if (event.ctrlKey || event.metaKey || event.altKey || event.shiftKey) return false;
  const digit = /^Digit([0-5])$/.exec(event.code);
  if (digit) return (void marking.markRating(path, Number(digit[1])), done());
  if (event.code === "Numpad0") return (void marking.markLabel(path, null), done());
  const label = LABEL_KEY_CODES[event.code];
  if (label) return (void marking.markLabel(path, label), done());
  return false;
}

function MetadataBar() {
  const { t } = useI18n();
  const { current, targets, rating, label } = useMarkTargets();
  if (current === null || targets === null) return null;
  return (
    <div className="p-contact-sheet__meta-bar" role="toolbar" aria-label={t("contactSheet.metaBar")}>
      <span className="p-contact-sheet__targets">{t("thumbMenu.target", { count: targets.length })}</span>
      <div className="p-contact-sheet__group" role="group" aria-label={t("contactSheet.rating")}>
        <button type="button" className={`c-chip${rating === 0 ? " is-active" : ""}`} onClick={() => void marking.markRating(current, 0)}>
          {t("contactSheet.ratingNone")}
        </button>
        {[1, 2, 3, 4, 5].map((n) => (
          <button
            key={n}
            type="button"
            aria-label={`★${n}`}
            className={`c-chip${rating !== undefined && n <= rating ? " is-active" : ""}`}
            onClick={() => void marking.markRating(current, n)}
          >
            ★
          </button>
        ))}
      </div>
      <div className="p-contact-sheet__group" role="group" aria-label={t("contactSheet.label")}>
        <button
          type="button"
          aria-label={t("filter.none")}
          className={`c-chip${label === null ? " is-active" : ""}`}
          onClick={() => void marking.markLabel(current, null)}
        >
          {"\uFF0D"}
        </button>
        {COLOR_LABELS.map((key) => (
          <button
            key={key}
            type="button"
            aria-label={t(`color.${key}`)}
            className={`c-chip p-contact-sheet__swatch${label === key ? " is-active" : ""}`}
            style={{ background: LABEL_COLORS[key] }}
            onClick={() => void marking.markLabel(current, key)}
          />
        ))}
      </div>
    </div>
  );
}

function ContactSheetGrid({ size, onColumns }: { size: number; onColumns: (columns: number) => void }) {
  const { t } = useI18n();
  const total = useMainStore((s) => s.paths.length);
  const visible = useMainStore(visiblePaths);
  const currentPath = useMainStore((s) => s.paths[s.currentIndex]);
  const scrollRef = useRef<HTMLDivElement>(null);
  const anchor = useRef<SelectionAnchor>({ current: null }).current;
  const { width } = useElementSize(scrollRef);
  const { columns, cell } = gridLayout(width, size);
  const rows = Math.ceil(visible.length / columns);
  useEffect(() => onColumns(columns), [columns, onColumns]);

  const virtualizer = useVirtualizer({
    count: rows,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => cell,
    gap: GRID_GAP,
    paddingStart: GRID_PADDING,
    paddingEnd: GRID_PADDING,
    overscan: 2,
  });
  useEffect(() => virtualizer.measure(), [cell, virtualizer]);

  const positions = useMemo(() => new Map(visible.map((path, i) => [path, i])), [visible]);
  const currentPosition = currentPath === undefined ? undefined : positions.get(currentPath);
  useEffect(() => {
    if (currentPosition !== undefined) virtualizer.scrollToIndex(Math.floor(currentPosition / columns), { align: "auto" });
  }, [currentPosition, columns, cell, virtualizer]);

  const onActivate = useCallback(
    (path: string, event: CellActivation) => {
      const index = positions.get(path);
      if (index !== undefined) clickVisible(mainStore.getState(), visible, index, event, anchor);
    },
    [positions, visible, anchor],
  );

  return (
    <div className="p-grid-view__scroll" ref={scrollRef}>
      {total === 0 ? (
        <p className="p-grid-view__empty">{t("contactSheet.noImages")}</p>
      ) : visible.length === 0 ? (
        <p className="p-grid-view__empty">{t("contactSheet.noFilterResults")}</p>
      ) : (
        <div className="p-grid-view__canvas" style={{ height: `${virtualizer.getTotalSize()}px` }}>
          {virtualizer.getVirtualItems().map((row) => (
            <div key={row.key} className="p-grid-view__row" style={{ transform: `translateY(${row.start}px)`, height: `${cell}px` }}>
              {visible.slice(row.index * columns, row.index * columns + columns).map((path, column) => (
                <ListedCell key={path} path={path} size={cell} left={GRID_PADDING + column * (cell + GRID_GAP)} onActivate={onActivate} />
              ))}
            </div>
          ))}
        </div>
      )}
    </div>
  );
}

/** The contact-sheet window's root: follows the main window's listing and reports changes back. */
export function ContactSheetView() {
  useLanguageSync();
  useWindowSync("contact-sheet");
  useSidecarLoader();
  useThumbnailMenus();
  const { t } = useI18n();
  const currentDir = useMainStore((s) => s.currentDir);
  const [size, setSize] = useState(GRID_SIZE_DEFAULT);
  const columns = useRef(1);
  const onColumns = useCallback((n: number) => (columns.current = n), []);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => void handleContactSheetKey(event, columns.current);
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  return (
    <div className="p-contact-sheet">
      {slots.topBar && <slots.topBar contactSheet />}
      <div className="p-contact-sheet__header">
        <h1 className="p-contact-sheet__title">{currentDir ? baseName(currentDir) : t("contactSheet.title")}</h1>
        <div className="p-grid-view__controls">
          <SmallSizeIcon />
          <input
            type="range"
            className="p-grid-view__slider"
            min={GRID_SIZE_MIN}
            max={GRID_SIZE_MAX}
            step={GRID_SIZE_STEP}
            value={size}
            title={`${t("contactSheet.thumbSize")}: ${size}px`}
            aria-label={t("contactSheet.thumbSize")}
            onChange={(event) => setSize(Number(event.target.value))}
          />
          <LargeSizeIcon />
          <span className="p-grid-view__size">{size}</span>
        </div>
      </div>
      <MetadataBar />
      <div className="p-contact-sheet__body p-grid-view">
        <ContactSheetGrid size={size} onColumns={onColumns} />
      </div>
      <StatusBar />
      <PopupMenuHost />
    </div>
  );
}
