import { useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import type { PaneEdge } from "../stores/paneLayout";

export interface SplitterProps {
  edge: PaneEdge;
  size: number;
  onResize: (px: number) => void;
}

/** A 5-px strip over the centre's edge that resizes the pane beside it. */
export function Splitter({ edge, size, onResize }: SplitterProps) {
  const drag = useRef<{ x: number; y: number; size: number; cursor: string; select: string } | null>(null);
  const [dragging, setDragging] = useState(false);
  const horizontal = edge === "bottom";

  const onPointerDown = (event: ReactPointerEvent<HTMLDivElement>) => {
    event.currentTarget.setPointerCapture?.(event.pointerId);
    const body = document.body.style;
    drag.current = { x: event.clientX, y: event.clientY, size, cursor: body.cursor, select: body.userSelect };
    body.cursor = horizontal ? "ns-resize" : "ew-resize";
    body.userSelect = "none";
    setDragging(true);
  };

  const onPointerMove = (event: ReactPointerEvent<HTMLDivElement>) => {
    const start = drag.current;
    if (!start) return;
    if (edge === "left") onResize(start.size + (event.clientX - start.x));
    else if (edge === "right") onResize(start.size - (event.clientX - start.x));
    else onResize(start.size - (event.clientY - start.y));
  };

  const onPointerUp = (event: ReactPointerEvent<HTMLDivElement>) => {
    const start = drag.current;
    if (!start) return;
    event.currentTarget.releasePointerCapture?.(event.pointerId);
    document.body.style.cursor = start.cursor;
    document.body.style.userSelect = start.select;
    drag.current = null;
    setDragging(false);
  };

  return (
    <div
      className={`l-app__splitter l-app__splitter--${edge}${dragging ? " is-dragging" : ""}`}
      role="separator"
      aria-orientation={horizontal ? "horizontal" : "vertical"}
      aria-valuenow={size}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onPointerCancel={onPointerUp}
    />
  );
}
