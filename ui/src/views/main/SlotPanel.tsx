import { PaneHeader, PaneItem } from "../../components/PaneItem";
import { useI18n } from "../../i18n/useI18n";
import { useMainStore } from "../../stores/mainStore";
import { reorder, setSize, usePaneLayout, type PaneSide } from "../../stores/paneLayout";
import { PANEL_TITLE_KEYS, slots, type PanelId } from "../slots";

/**
 * The frame of a panel whose content another part of the program draws: its header with the
 * collapse flag, its stored height and, on a side, reordering. The body comes from the slot registry.
 */
export function SlotPanel({ id, side, reorderable = true }: { id: PanelId; side?: PaneSide; reorderable?: boolean }) {
  const { t } = useI18n();
  const collapsed = useMainStore((s) => s.collapsed[id]);
  const togglePane = useMainStore((s) => s.togglePane);
  const layout = usePaneLayout();
  const sizeSide: PaneSide = side ?? "right";
  const sizes = sizeSide === "left" ? layout.leftSizes : layout.rightSizes;
  const Body = slots.panels[id];
  return (
    <PaneItem
      id={id}
      side={side}
      height={collapsed ? undefined : sizes[id]}
      resizable={!collapsed}
      onResize={(px) => setSize(sizeSide, id, px)}
      onReorder={side && reorderable ? (moved, target, position) => reorder(side, moved, target, position) : undefined}
    >
      <PaneHeader title={t(PANEL_TITLE_KEYS[id])} collapsed={collapsed} onToggle={() => togglePane(id)} />
      {!collapsed && <div className="p-pane-item__body">{Body && <Body />}</div>}
    </PaneItem>
  );
}
