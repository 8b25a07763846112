// A thumbnail cell of a listed image, fed from the main store.

import { memo, useCallback, type MouseEvent } from "react";
import { ThumbnailCell, type CellActivation } from "../../components/ThumbnailCell";
import { mainStore, shownPath, useMainStore, type NaturalSize } from "../../stores/mainStore";

export interface ListedCellProps {
  path: string;
  size: number;
  left?: number;
  onActivate(path: string, event: CellActivation): void;
  /** Starts a drag of the cell's image (the grid only). */
  onMouseDown?(path: string, event: MouseEvent<HTMLElement>): void;
}

const reportNaturalSize = (path: string, size: NaturalSize) => mainStore.getState().setImageNaturalSize(path, size);

/** Memoised, so that a step re-renders only the cells whose own state changed. */
export const ListedCell = memo(function ListedCell({ path, size, left, onActivate, onMouseDown }: ListedCellProps) {
  const current = useMainStore((s) => shownPath(s) === path);
  const checked = useMainStore((s) => s.checkedPaths.has(path));
  const meta = useMainStore((s) => s.metaByPath.get(path));
  const group = useMainStore((s) => s.similarGroupByPath.get(path));
  const focusWarning = useMainStore((s) => s.focusWarningByPath.get(path) === true);
  const natural = useMainStore((s) => s.imageNaturalSizeByPath.get(path) ?? null);
  const toggle = useCallback((p: string) => mainStore.getState().toggleChecked(p), []);
  return (
    <ThumbnailCell
      path={path}
      current={current}
      checked={checked}
      meta={meta}
      size={size}
      left={left}
      group={group}
      focusWarning={focusWarning}
      natural={natural}
      onActivate={onActivate}
      onToggleCheck={toggle}
      onNaturalSize={reportNaturalSize}
      onMouseDown={onMouseDown}
    />
  );
});
