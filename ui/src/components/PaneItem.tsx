import { createContext, useContext, useRef, type MouseEvent as ReactMouseEvent, type ReactNode } from "react";
import { MIN_PANEL_HEIGHT, type DropPosition, type PaneSide } from "../stores/paneLayout";
import { beginPaneDrag, paneDragStore, usePaneDrag, type ReorderSource } from "./paneDrag";

const ReorderContext = createContext<ReorderSource | null>(null);

export interface PaneItemProps {
  id: string;
  side?: PaneSide;
  height?: number;
  resizable?: boolean;
  onResize?: (px: number) => void;
  onReorder?: (moved: string, target: string, position: DropPosition) => void;
  children: ReactNode;
}

/** The frame of one panel: fixed height when given, a resize handle, and reordering by its header. */
export function PaneItem({ id, side, height, resizable = true, onResize, onReorder, children }: PaneItemProps) {
  const frame = useRef<HTMLElement>(null);
  const dragging = usePaneDrag((s) => s.dragged !== null && s.dragged.side === side && s.dragged.id === id);
  const dropPosition = usePaneDrag((s) =>
    s.dragged !== null && s.dragged.side === side && s.target?.id === id ? s.target.position : null,
  );
  const reorder = side !== undefined && onReorder !== undefined ? { side, id, onReorder } : null;

  const startResize = (event: ReactMouseEvent) => {
    if (!frame.current || !onResize) return;
    event.preventDefault();
    const startY = event.clientY;
    const startHeight = frame.current.getBoundingClientRect().height;
    const onMove = (move: MouseEvent) => onResize(Math.max(MIN_PANEL_HEIGHT, startHeight + move.clientY - startY));
    const onUp = () => {
      window.removeEventListener("mousemove", onMove);
      window.removeEventListener("mouseup", onUp);
    };
    window.addEventListener("mousemove", onMove);
    window.addEventListener("mouseup", onUp);
  };

  const classes = ["p-pane-item"];
  if (dragging) classes.push("is-dragging");
  if (dropPosition) classes.push(`is-drop-target-${dropPosition}`);
  return (
    <section
      ref={frame}
      className={classes.join(" ")}
      style={height !== undefined ? { height, flex: "0 0 auto" } : undefined}
      data-pane-id={id}
      data-pane-side={side}
    >
      <ReorderContext.Provider value={reorder}>{children}</ReorderContext.Provider>
      {resizable && (
        <div className="p-pane-item__resize" title="ドラッグでサイズ変更" aria-label="resize" onMouseDown={startResize} />
      )}
    </section>
  );
}

export interface PaneHeaderProps {
  title: string;
  collapsed: boolean;
  onToggle: () => void;
}

/** The title row of a panel; it toggles the panel and, inside a reorderable item, drags it. */
export function PaneHeader({ title, collapsed, onToggle }: PaneHeaderProps) {
  const reorder = useContext(ReorderContext);
  const toggle = () => {
    if (!paneDragStore.getState().suppressClick) onToggle();
  };
  return (
    <div
      className="p-pane-header"
      role="button"
      tabIndex={0}
      aria-expanded={!collapsed}
      onClick={toggle}
      onKeyDown={(event) => {
        if (event.key !== "Enter" && event.key !== " ") return;
        event.preventDefault();
        onToggle();
      }}
      onMouseDown={(event) => {
        if (reorder && event.button === 0) beginPaneDrag(event, reorder);
      }}
    >
      <span className="p-pane-header__grip" title="ドラッグして並び替え">
        ⠿
      </span>
      <span className="p-pane-header__title">{title}</span>
      <span className="p-pane-header__arrow">{collapsed ? "▸" : "▾"}</span>
    </div>
  );
}
