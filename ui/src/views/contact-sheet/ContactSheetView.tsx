// The contact-sheet window: the main window's listing as a large grid with a metadata bar and
// keys of its own for marking and moving. Its marks travel back to the main window, which
// alone writes the records.

import { useCallback, useEffect, useRef, useState } from "react";
import { LABEL_COLORS } from "../../components/ThumbnailCell";
import { StatusBar } from "../../components/StatusBar";
import { useI18n, useLanguageSync } from "../../i18n/useI18n";
import { mainStore, shownPath, useMainStore, visiblePaths, visiblePositions } from "../../stores/mainStore";
import { COLOR_LABELS, LABEL_KEY_CODES } from "../../stores/meta";
import { useSidecarLoader } from "../../stores/sidecarLoader";
import { useWindowSync } from "../../sync/windowSync";
import { GRID_SIZE_DEFAULT, GridSizeSlider, ThumbnailGrid } from "../browser/GridView";
import { isMacPlatform, keyBindingStore, matchesBinding, SELECTION_ACTIONS } from "../keys/keyBindings";
import { marking } from "../marking/marking";
import { useMarkTargets } from "../marking/MetadataPanel";
import { PopupMenuHost } from "../marking/popupMenu";
import { useThumbnailMenus } from "../marking/thumbnailMenu";
import { slots } from "../slots";
import { fileNameOf } from "../../lib/pathNames";
import "./contactSheet.css";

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
  // The arrows and the marks start from the photo the filter shows.
  const path = shownPath(s);
  if (event.key.startsWith("Arrow")) {
    const visible = visiblePaths(s);
    const target = arrowTarget(event.key, path === null ? -1 : (visiblePositions(s).get(path) ?? -1), visible.length, columns);
    if (target !== null) s.setCurrentIndex(s.paths.indexOf(visible[target]));
    return done();
  }
  if (path === null) return false;
  const bindings = keyBindingStore.getState().bindings;
  for (const [id, status] of SELECTION_ACTIONS) {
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
      {slots.topBar && (
        <header className="p-contact-sheet__top-bar">
          <slots.topBar contactSheet />
        </header>
      )}
      <div className="p-contact-sheet__header">
        <h1 className="p-contact-sheet__title">{currentDir ? fileNameOf(currentDir) || currentDir : t("contactSheet.title")}</h1>
        <GridSizeSlider size={size} onSize={setSize} />
      </div>
      <MetadataBar />
      <div className="p-contact-sheet__body p-grid-view">
        <ThumbnailGrid size={size} onColumns={onColumns} />
      </div>
      <StatusBar />
      <PopupMenuHost />
    </div>
  );
}
