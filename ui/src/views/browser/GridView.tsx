// The main window's grid: a virtualised grid of thumbnail cells over the visible images,
// with its size slider, click selection and range checking.

import { useVirtualizer } from "@tanstack/react-virtual";
import { useCallback, useEffect, useRef, useState, type MouseEvent } from "react";
import { LargeSizeIcon, SmallSizeIcon } from "../../components/SizeIcons";
import type { CellActivation } from "../../components/ThumbnailCell";
import { useI18n } from "../../i18n/useI18n";
import { mainStore, useMainStore, useShownPath, visiblePaths, visiblePositions } from "../../stores/mainStore";
import { useThumbnailDrag } from "../move/useThumbnailDrag";
import { ListedCell } from "./ListedCell";
import { useRovingCells } from "./rovingCells";
import { clickVisible, type SelectionAnchor } from "./selection";
import { useElementSize } from "./useElementSize";
import "./browser.css";

export const GRID_SIZE_DEFAULT = 160;
export const GRID_SIZE_MIN = 80;
export const GRID_SIZE_MAX = 320;
export const GRID_SIZE_STEP = 8;
export const GRID_GAP = 4;
export const GRID_PADDING = 12;

/** Columns and cell side for a grid of the given width; the cells fill each row. */
export function gridLayout(width: number, size: number): { columns: number; cell: number } {
  if (!(width > 0)) return { columns: 1, cell: size };
  const inner = width - 2 * GRID_PADDING;
  const columns = Math.max(1, Math.floor((inner + GRID_GAP) / (size + GRID_GAP)));
  return { columns, cell: (inner - GRID_GAP * (columns - 1)) / columns };
}

/** The thumbnail-size slider above a grid. */
export function GridSizeSlider({ size, onSize }: { size: number; onSize: (size: number) => void }) {
  const { t } = useI18n();
  return (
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
        onChange={(event) => onSize(Number(event.target.value))}
      />
      <LargeSizeIcon />
      <span className="p-grid-view__size">{size}</span>
    </div>
  );
}

export interface ThumbnailGridProps {
  size: number;
  /** Told the number of columns whenever it changes. */
  onColumns?: (columns: number) => void;
  onMouseDown?: (path: string, event: MouseEvent<HTMLElement>) => void;
}

/** The virtualised grid of the visible images: it keeps the current image in view and selects on click. */
export function ThumbnailGrid({ size, onColumns, onMouseDown }: ThumbnailGridProps) {
  const { t } = useI18n();
  const total = useMainStore((s) => s.paths.length);
  const visible = useMainStore(visiblePaths);
  const currentPath = useShownPath();
  const scrollRef = useRef<HTMLDivElement>(null);
  const anchor = useRef<SelectionAnchor>({ current: null }).current;
  const { width } = useElementSize(scrollRef);
  const { columns, cell } = gridLayout(width, size);
  const rows = Math.ceil(visible.length / columns);
  useEffect(() => {
    onColumns?.(columns);
  }, [columns, onColumns]);

  const positions = useMainStore(visiblePositions);
  const currentPosition = currentPath === null ? undefined : positions.get(currentPath);
  const rangeExtractor = useRovingCells(scrollRef, currentPosition === undefined ? undefined : Math.floor(currentPosition / columns), currentPath);

  const virtualizer = useVirtualizer({
    count: rows,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => cell,
    gap: GRID_GAP,
    paddingStart: GRID_PADDING,
    paddingEnd: GRID_PADDING,
    overscan: 2,
    rangeExtractor,
  });

  useEffect(() => {
    virtualizer.measure();
  }, [cell, virtualizer]);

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
                <ListedCell
                  key={path}
                  path={path}
                  size={cell}
                  left={GRID_PADDING + column * (cell + GRID_GAP)}
                  onActivate={onActivate}
                  onMouseDown={onMouseDown}
                />
              ))}
            </div>
          ))}
        </div>
      )}
    </div>
  );
}

export function GridView() {
  const [size, setSize] = useState(GRID_SIZE_DEFAULT);
  const startDrag = useThumbnailDrag();
  const onMouseDown = useCallback((path: string, event: MouseEvent<HTMLElement>) => startDrag(event, path), [startDrag]);
  return (
    <div className="p-grid-view">
      <GridSizeSlider size={size} onSize={setSize} />
      <ThumbnailGrid size={size} onMouseDown={onMouseDown} />
    </div>
  );
}
