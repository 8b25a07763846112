// Layout arithmetic of the viewer: where the turned image sits in the view, the fill zoom of a
// free rotation, the boxes of a cropped image, and the zoom and pan limits.

import type { Crop } from "../../stores/meta";
import { clampCropRect } from "../transform/cropMath";

export const ZOOM_MIN = 1;
export const ZOOM_MAX = 8;
export const ZOOM_STEP = 1.25;

export interface Box {
  width: number;
  height: number;
  left: number;
  top: number;
}

export interface Size {
  width: number;
  height: number;
}

export interface Point {
  x: number;
  y: number;
}

export const EMPTY_BOX: Box = { width: 0, height: 0, left: 0, top: 0 };

export const clampZoom = (zoom: number) => Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, zoom));

/** The scale that keeps a rotated image covering its own frame; 1 without rotation. */
export function fillRotationZoom(degrees: number, aspect: number): number {
  if (degrees === 0) return 1;
  const n = Math.abs((degrees * Math.PI) / 180);
  return Math.cos(n) + Math.max(aspect, 1 / aspect) * Math.sin(n);
}

/** Room kept around the image while cropping, so that the handles on its edges lie wholly inside
 *  the view and clear of the pane splitters along the view's edges. */
export const CROP_EDGE_MARGIN = 16;

/** The largest box of aspect `aspect` inside the view less `margin` on every side, centred. */
export function fitBox(aspect: number, view: Size, margin = 0): Box {
  const room = { width: view.width - 2 * margin, height: view.height - 2 * margin };
  if (!(aspect > 0) || room.width <= 0 || room.height <= 0) return EMPTY_BOX;
  let width: number;
  let height: number;
  if (room.width / room.height > aspect) {
    height = room.height;
    width = height * aspect;
  } else {
    width = room.width;
    height = width / aspect;
  }
  return { width, height, left: (view.width - width) / 2, top: (view.height - height) / 2 };
}

/**
 * For a crop on an image of (oriented) aspect `aspect`: the frame that shows the crop in the view
 * and, inside it, the box of the whole image.
 */
export function croppedLayout(crop: Crop, aspect: number, viewWidth: number, viewHeight: number): { frame: Box; image: Box } | null {
  if (!(aspect > 0) || viewWidth <= 0 || viewHeight <= 0) return null;
  const c = clampCropRect(crop);
  const frame = fitBox((c.width * aspect) / c.height, { width: viewWidth, height: viewHeight });
  const width = frame.width / c.width;
  const height = width / aspect;
  return { frame, image: { width, height, left: -c.x * width, top: -c.y * height } };
}

/** Pan limited so that a zoomed frame never leaves a gap it could cover; none at zoom 1. */
export function clampPan(pan: Point, zoom: number, view: Size, frame: Size): Point {
  if (zoom <= 1) return { x: 0, y: 0 };
  const limitX = Math.max(0, (frame.width * zoom - view.width) / 2);
  const limitY = Math.max(0, (frame.height * zoom - view.height) / 2);
  return { x: Math.min(limitX, Math.max(-limitX, pan.x)), y: Math.min(limitY, Math.max(-limitY, pan.y)) };
}

/** Pan after zooming from `from` to `to` about an anchor given relative to the view's centre. */
export function anchoredPan(pan: Point, anchor: Point, from: number, to: number): Point {
  return { x: anchor.x + (pan.x - anchor.x) * (to / from), y: anchor.y + (pan.y - anchor.y) * (to / from) };
}

/** The zoom that shows the natural pixels one to one, within the limits; 2 when unknown. */
export function actualPixelsZoom(naturalWidth: number | null, frameWidth: number): number {
  if (!naturalWidth || frameWidth <= 0) return 2;
  return clampZoom(naturalWidth / frameWidth);
}

/** The zoom label's value: fit at 1, else the share of natural pixels shown. */
export function zoomPercent(zoom: number, frameWidth: number, naturalWidth: number | null): number {
  if (naturalWidth && frameWidth > 0) return Math.round(((zoom * frameWidth) / naturalWidth) * 100);
  return Math.round(zoom * 100);
}

const NIKON_RENDER = /(^|[\\/])nikon-[0-9a-f]{16}\.png$/i;

/** True for a full-size Nikon render file of the cache. */
export function isNikonRenderSource(url: string | null): boolean {
  if (!url) return false;
  let text = url;
  try {
    text = decodeURIComponent(url);
  } catch {
    // keep the raw text
  }
  return NIKON_RENDER.test(text);
}
