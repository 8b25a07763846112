// The bottom pane's strip: one horizontal, virtualised row of thumbnail cells over the visible
// images, with its own size slider and scrollbar, keeping the current image centred.

import { useVirtualizer } from "@tanstack/react-virtual";
import { useCallback, useEffect, useRef } from "react";
import { LargeSizeIcon, SmallSizeIcon } from "../../components/SizeIcons";
import type { CellActivation } from "../../components/ThumbnailCell";
import { useI18n } from "../../i18n/useI18n";
import { mainStore, useMainStore, useShownPath, visiblePaths, visiblePositions } from "../../stores/mainStore";
import { setFilmstripThumbSize, THUMB_SIZE_MAX, THUMB_SIZE_MIN, usePaneLayout } from "../../stores/paneLayout";
import { FilmstripScrollbar } from "./FilmstripScrollbar";
import { ListedCell } from "./ListedCell";
import { useRovingCells } from "./rovingCells";
import { clickVisible, type SelectionAnchor } from "./selection";
import "./browser.css";

export const FILMSTRIP_GAP = 4;
export const FILMSTRIP_SIZE_STEP = 4;
export const FILMSTRIP_OVERSCAN = 8;

export function Filmstrip() {
  const { t } = useI18n();
  const { filmstripThumbSize: size } = usePaneLayout();
  const total = useMainStore((s) => s.paths.length);
  const visible = useMainStore(visiblePaths);
  const currentPath = useShownPath();
  const scrollRef = useRef<HTMLDivElement>(null);
  const anchor = useRef<SelectionAnchor>({ current: null }).current;
  const pitch = size + FILMSTRIP_GAP;
  const positions = useMainStore(visiblePositions);
  const currentPosition = currentPath === null ? undefined : positions.get(currentPath);
  const rangeExtractor = useRovingCells(scrollRef, currentPosition, currentPath);

  const virtualizer = useVirtualizer({
    horizontal: true,
    count: visible.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => pitch,
    overscan: FILMSTRIP_OVERSCAN,
    rangeExtractor,
  });
  useEffect(() => {
    virtualizer.measure();
  }, [pitch, virtualizer]);

  useEffect(() => {
    if (currentPosition !== undefined) virtualizer.scrollToIndex(currentPosition, { align: "center" });
  }, [currentPosition, pitch, virtualizer]);

  const onActivate = useCallback(
    (path: string, event: CellActivation) => {
      const index = positions.get(path);
      if (index !== undefined) clickVisible(mainStore.getState(), visible, index, event, anchor);
    },
    [positions, visible, anchor],
  );

  const totalWidth = virtualizer.getTotalSize();
  return (
    <div className="p-filmstrip">
      <div className="p-filmstrip__controls">
        <SmallSizeIcon />
        <input
          type="range"
          className="p-filmstrip__slider"
          min={THUMB_SIZE_MIN}
          max={THUMB_SIZE_MAX}
          step={FILMSTRIP_SIZE_STEP}
          value={size}
          title={`${t("filmstrip.thumbSize")}: ${size}px`}
          aria-label={t("filmstrip.thumbSize")}
          onChange={(event) => setFilmstripThumbSize(Number(event.target.value))}
        />
        <LargeSizeIcon />
        <span className="p-filmstrip__size">{size}</span>
      </div>
      {total === 0 ? (
        <p className="p-filmstrip__empty">{t("filmstrip.noImages")}</p>
      ) : visible.length === 0 ? (
        <p className="p-filmstrip__empty">{t("filmstrip.noFilterResults")}</p>
      ) : (
        <>
          <div className="p-filmstrip__strip" ref={scrollRef}>
            <div className="p-filmstrip__canvas" style={{ width: `${totalWidth}px`, height: `${size}px` }}>
              {virtualizer.getVirtualItems().map((item) => (
                <ListedCell
                  key={visible[item.index]}
                  path={visible[item.index]}
                  size={size}
                  left={item.start}
                  onActivate={onActivate}
                />
              ))}
            </div>
          </div>
          <FilmstripScrollbar scrollRef={scrollRef} totalWidth={totalWidth} />
        </>
      )}
    </div>
  );
}
