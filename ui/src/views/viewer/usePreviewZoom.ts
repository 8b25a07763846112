// Zoom (1× to 8×) and pan of the viewer: keys, wheel, drag and double-click. The zoom stays
// when the image changes; the pan is clamped again whenever the image or its frame changes.

import { useCallback, useEffect, useRef, useState, type PointerEvent as ReactPointerEvent, type RefObject } from "react";
import { anchoredPan, clampPan, clampZoom, ZOOM_STEP, type Point, type Size } from "./viewerMath";

export interface PreviewZoomInput {
  /** The view element: wheel events over it zoom or pan. */
  viewRef: RefObject<HTMLElement | null>;
  view: Size;
  /** The box that the zoom scales (the image's frame in the view). */
  frame: Size;
  /** The zoom that shows the natural pixels one to one (2 while the size is unknown). */
  fullPixelsZoom: number;
  /** Changes when another image becomes current. */
  imageKey: string | undefined;
}

export interface PreviewZoom {
  zoom: number;
  pan: Point;
  setZoom(value: number, anchor?: Point): void;
  resetZoom(): void;
  toggleZoom(): void;
  onPointerDown(event: ReactPointerEvent<HTMLElement>): void;
  onDoubleClick(event: React.MouseEvent<HTMLElement>): void;
}

export function isMacPlatform(): boolean {
  return typeof navigator !== "undefined" && navigator.platform.toUpperCase().includes("MAC");
}

/** Buttons, inputs and the crop overlay's drawing keep their own pointer gestures. */
function startsOnControl(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  return target.closest("button, input, select, textarea, svg") !== null;
}

function inTextEntry(): boolean {
  const active = document.activeElement;
  return active instanceof HTMLInputElement || active instanceof HTMLTextAreaElement;
}

/** Captures the pointer that went down and reports its moves as offsets from where it went down,
 *  until it is released or cancelled. */
export function followPointerDrag(event: ReactPointerEvent<HTMLElement>, onDrag: (dx: number, dy: number) => void): void {
  const element = event.currentTarget;
  const pointer = event.pointerId;
  const origin = { x: event.clientX, y: event.clientY };
  element.setPointerCapture?.(pointer);
  const onMove = (move: PointerEvent) => {
    if (move.pointerId === pointer) onDrag(move.clientX - origin.x, move.clientY - origin.y);
  };
  const onEnd = (end: PointerEvent) => {
    if (end.pointerId !== pointer) return;
    element.releasePointerCapture?.(pointer);
    element.removeEventListener("pointermove", onMove);
    element.removeEventListener("pointerup", onEnd);
    element.removeEventListener("pointercancel", onEnd);
  };
  element.addEventListener("pointermove", onMove);
  element.addEventListener("pointerup", onEnd);
  element.addEventListener("pointercancel", onEnd);
}

export function usePreviewZoom({ viewRef, view, frame, fullPixelsZoom, imageKey }: PreviewZoomInput): PreviewZoom {
  const [state, setState] = useState<{ zoom: number; pan: Point }>({ zoom: 1, pan: { x: 0, y: 0 } });
  const latest = useRef({ state, view, frame, fullPixelsZoom });
  latest.current = { state, view, frame, fullPixelsZoom };

  const setZoom = useCallback((value: number, anchor?: Point) => {
    setState((s) => {
      const { view: v, frame: f } = latest.current;
      const zoom = clampZoom(value);
      const pan = anchor ? anchoredPan(s.pan, anchor, s.zoom, zoom) : s.pan;
      return { zoom, pan: clampPan(pan, zoom, v, f) };
    });
  }, []);

  const resetZoom = useCallback(() => setState({ zoom: 1, pan: { x: 0, y: 0 } }), []);

  const toggleZoom = useCallback(() => {
    const { state: s, fullPixelsZoom: full } = latest.current;
    if (s.zoom > 1) resetZoom();
    else setZoom(full);
  }, [resetZoom, setZoom]);

  // A new image or a new frame size may leave the pan outside its limits.
  useEffect(() => {
    setState((s) => {
      const pan = clampPan(s.pan, s.zoom, view, frame);
      return pan.x === s.pan.x && pan.y === s.pan.y ? s : { ...s, pan };
    });
  }, [imageKey, view.width, view.height, frame.width, frame.height]);

  useEffect(() => {
    const mac = isMacPlatform();
    const onKey = (event: KeyboardEvent) => {
      if (inTextEntry()) return;
      const modifier = mac ? event.metaKey : event.ctrlKey;
      const { zoom } = latest.current.state;
      if (event.code === "Space" && !modifier && !event.shiftKey) {
        event.preventDefault();
        toggleZoom();
      } else if (modifier && (event.code === "Equal" || event.code === "NumpadAdd")) {
        event.preventDefault();
        setZoom(zoom * ZOOM_STEP);
      } else if (modifier && (event.code === "Minus" || event.code === "NumpadSubtract")) {
        event.preventDefault();
        setZoom(zoom / ZOOM_STEP);
      } else if (modifier && (event.code === "Digit0" || event.code === "Numpad0")) {
        event.preventDefault();
        resetZoom();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [resetZoom, setZoom, toggleZoom]);

  useEffect(() => {
    const element = viewRef.current;
    if (!element) return;
    const mac = isMacPlatform();
    const onWheel = (event: WheelEvent) => {
      event.preventDefault();
      const { state: s, view: v, frame: f } = latest.current;
      if (event.ctrlKey || (mac && event.metaKey)) {
        if (event.deltaY === 0) return;
        const rect = element.getBoundingClientRect();
        const anchor = { x: event.clientX - rect.left - rect.width / 2, y: event.clientY - rect.top - rect.height / 2 };
        setZoom(event.deltaY < 0 ? s.zoom * ZOOM_STEP : s.zoom / ZOOM_STEP, anchor);
      } else if (s.zoom > 1) {
        setState({ zoom: s.zoom, pan: clampPan({ x: s.pan.x - event.deltaX, y: s.pan.y - event.deltaY }, s.zoom, v, f) });
      }
    };
    element.addEventListener("wheel", onWheel, { passive: false });
    return () => element.removeEventListener("wheel", onWheel);
  }, [viewRef, setZoom]);

  const onPointerDown = useCallback((event: ReactPointerEvent<HTMLElement>) => {
    if (event.button !== 0 || startsOnControl(event.target)) return;
    const start = latest.current.state;
    if (start.zoom <= 1) return;
    followPointerDrag(event, (dx, dy) => {
      const { state: s, view: v, frame: f } = latest.current;
      setState({ zoom: s.zoom, pan: clampPan({ x: start.pan.x + dx, y: start.pan.y + dy }, s.zoom, v, f) });
    });
  }, []);

  const onDoubleClick = useCallback(
    (event: React.MouseEvent<HTMLElement>) => {
      if (startsOnControl(event.target)) return;
      toggleZoom();
    },
    [toggleZoom],
  );

  return { zoom: state.zoom, pan: state.pan, setZoom, resetZoom, toggleZoom, onPointerDown, onDoubleClick };
}
