import type { PaneId } from "../../stores/mainStore";
import type { PaneLayout } from "../../stores/paneLayout";

export const COLLAPSED_PANE_PX = 32;
export const HEADER_PX = 84;
export const STATUS_BAR_PX = 24;

/** Column and row templates of the main window's grid from the collapse flags and the stored sizes. */
export function gridTemplate(
  collapsed: Readonly<Record<PaneId, boolean>>,
  layout: Pick<PaneLayout, "leftPaneSize" | "rightPaneSize" | "bottomPaneSize">,
): { columns: string; rows: string } {
  const px = (value: number) => `${value}px`;
  const left = collapsed.left ? COLLAPSED_PANE_PX : layout.leftPaneSize;
  const right = collapsed.right ? COLLAPSED_PANE_PX : layout.rightPaneSize;
  const bottom = collapsed.bottom ? COLLAPSED_PANE_PX : layout.bottomPaneSize;
  return {
    columns: `${px(left)} 1fr ${px(right)}`,
    // The header is at least 84 px high and grows when the top bar's second row takes two lines.
    rows: `minmax(${px(HEADER_PX)}, auto) 1fr ${px(bottom)} ${px(STATUS_BAR_PX)}`,
  };
}
