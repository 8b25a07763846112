// The compare window's choice of images and its shared zoom.

export const COMPARE_LIMIT = 4;
export const COMPARE_ZOOM_STEP = 1.2;

/** The checked images in the checked set's order, else the current image; at most four. */
export function compareImages(checked: Iterable<string>, current: string | undefined): string[] {
  const list = [...checked];
  if (list.length > 0) return list.slice(0, COMPARE_LIMIT);
  return current === undefined ? [] : [current];
}

/** One wheel step: up (negative delta) zooms in by 1.2, down zooms out, within 1..8. */
export function wheelZoom(zoom: number, deltaY: number): number {
  if (deltaY === 0) return zoom;
  const next = deltaY < 0 ? zoom * COMPARE_ZOOM_STEP : zoom / COMPARE_ZOOM_STEP;
  return Math.min(8, Math.max(1, next));
}

export function fileName(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return path.slice(cut + 1);
}
