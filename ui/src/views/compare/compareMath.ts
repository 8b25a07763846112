// The compare window's choice of images and its shared zoom.

export const COMPARE_LIMIT = 4;
export const COMPARE_ZOOM_STEP = 1.2;

/** The images to compare: the checked ones in the checked set's order, else the current one. */
export function compareCandidates(checked: Iterable<string>, current: string | undefined): string[] {
  const list = [...checked];
  if (list.length > 0) return list;
  return current === undefined ? [] : [current];
}

/** The images the window shows: the first four of its candidates. */
export function compareImages(candidates: readonly string[]): string[] {
  return candidates.slice(0, COMPARE_LIMIT);
}

/** How many images the window shows, and of how many when it leaves some out. */
export function countText(candidates: number, shown: number): string {
  return candidates > shown ? `${candidates} 枚中 先頭 ${shown} 枚を表示` : `${shown} 枚`;
}

/**
 * The zoom as the share of the photos' own pixels that the screen shows: "フィット" at fit, else
 * the percentage (a range when the tiles differ). `fits` are the tiles' fit scales (screen pixels
 * per image pixel at fit); null while none is known.
 */
export function zoomText(zoom: number, fits: readonly number[]): string | null {
  if (zoom === 1) return "フィット";
  if (fits.length === 0) return null;
  const percents = fits.map((fit) => Math.round(zoom * fit * 100));
  const low = Math.min(...percents);
  const high = Math.max(...percents);
  return low === high ? `${low}%` : `${low}–${high}%`;
}

/** The fit scale of an image of natural size w × h shown whole (object-fit contain) in a box. */
export function fitScale(box: { width: number; height: number }, natural: { w: number; h: number }): number | null {
  if (box.width <= 0 || box.height <= 0 || natural.w <= 0 || natural.h <= 0) return null;
  return Math.min(box.width / natural.w, box.height / natural.h);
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
