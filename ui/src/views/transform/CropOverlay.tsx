// The interactive crop rectangle laid exactly over the turned image: drag a handle to resize,
// anywhere else to move; the outside is darkened and the thirds are drawn.

import { useEffect, useRef, type PointerEvent as ReactPointerEvent } from "react";
import { UPDATE_LOCK_EVENT } from "../../shell/updateLock";
import type { Crop } from "../../stores/meta";
import { CROP_HANDLES, dragCrop, type CropHandle } from "./cropMath";
import "./transform.css";

export interface CropOverlayProps {
  crop: Crop;
  onChange: (crop: Crop) => void;
  interactive: boolean;
  /** Width / height in fractions the crop keeps, or null for a free crop. */
  aspectRatio: number | null;
}

const HANDLE_CURSORS: Readonly<Record<CropHandle, string>> = {
  tl: "nwse-resize",
  br: "nwse-resize",
  tc: "ns-resize",
  bc: "ns-resize",
  tr: "nesw-resize",
  bl: "nesw-resize",
  ml: "ew-resize",
  mr: "ew-resize",
};

function handlePoint(crop: Crop, handle: CropHandle): { x: number; y: number } {
  const x = handle[1] === "l" ? crop.x : handle[1] === "r" ? crop.x + crop.width : crop.x + crop.width / 2;
  const y = handle[0] === "t" ? crop.y : handle[0] === "b" ? crop.y + crop.height : crop.y + crop.height / 2;
  return { x, y };
}

interface Drag {
  handle: CropHandle | null;
  startX: number;
  startY: number;
  width: number;
  height: number;
  start: Crop;
}

export function CropOverlay({ crop, onChange, interactive, aspectRatio }: CropOverlayProps) {
  const root = useRef<HTMLDivElement>(null);
  const drag = useRef<Drag | null>(null);
  const stopDrag = useRef<() => void>(() => {});
  const latest = useRef({ onChange, aspectRatio });
  latest.current = { onChange, aspectRatio };

  useEffect(() => () => stopDrag.current(), []);

  const begin = (event: ReactPointerEvent, handle: CropHandle | null) => {
    if (!interactive || event.button !== 0 || !root.current) return;
    event.preventDefault();
    event.stopPropagation();
    stopDrag.current();
    const box = root.current.getBoundingClientRect();
    if (box.width <= 0 || box.height <= 0) return;
    drag.current = { handle, startX: event.clientX, startY: event.clientY, width: box.width, height: box.height, start: crop };
    const onMove = (move: PointerEvent) => {
      const d = drag.current;
      if (!d) return;
      const dx = (move.clientX - d.startX) / d.width;
      const dy = (move.clientY - d.startY) / d.height;
      latest.current.onChange(dragCrop(d.start, d.handle, dx, dy, d.handle === null ? null : latest.current.aspectRatio));
    };
    const end = () => {
      drag.current = null;
      window.removeEventListener("pointermove", onMove);
      window.removeEventListener("pointerup", end);
      window.removeEventListener(UPDATE_LOCK_EVENT, end);
      stopDrag.current = () => {};
    };
    window.addEventListener("pointermove", onMove);
    window.addEventListener("pointerup", end);
    window.addEventListener(UPDATE_LOCK_EVENT, end);
    stopDrag.current = end;
  };

  const { x, y, width, height } = crop;
  const px = (v: number) => v * 100;
  const outside = `M0 0H100V100H0Z M${px(x)} ${px(y)}H${px(x + width)}V${px(y + height)}H${px(x)}Z`;
  const thirds = [1 / 3, 2 / 3];
  return (
    <div
      ref={root}
      className="p-crop-overlay"
      style={{ pointerEvents: interactive ? "auto" : "none", cursor: interactive ? "move" : undefined }}
      onPointerDown={(event) => begin(event, null)}
    >
      <svg className="p-crop-overlay__drawing" viewBox="0 0 100 100" preserveAspectRatio="none" aria-hidden="true">
        <path d={outside} fill="rgba(0,0,0,0.55)" fillRule="evenodd" />
        <rect x={px(x)} y={px(y)} width={px(width)} height={px(height)} fill="none" stroke="white" strokeWidth={0.4} vectorEffect="none" />
        {thirds.map((f) => (
          <g key={f} stroke="rgba(255,255,255,0.35)" strokeWidth={0.3}>
            <line x1={px(x + width * f)} y1={px(y)} x2={px(x + width * f)} y2={px(y + height)} />
            <line x1={px(x)} y1={px(y + height * f)} x2={px(x + width)} y2={px(y + height * f)} />
          </g>
        ))}
      </svg>
      <svg className="p-crop-overlay__handles">
        {CROP_HANDLES.map((handle) => {
          const point = handlePoint(crop, handle);
          return (
            <circle
              key={handle}
              data-handle={handle}
              cx={`${px(point.x)}%`}
              cy={`${px(point.y)}%`}
              r={6}
              fill="white"
              style={{ cursor: HANDLE_CURSORS[handle], pointerEvents: interactive ? "auto" : "none" }}
              onPointerDown={(event) => begin(event, handle)}
            />
          );
        })}
      </svg>
    </div>
  );
}
