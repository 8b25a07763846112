// The main window's persisted pane layout: panel order and heights of the side panes, pane
// sizes and the filmstrip's thumbnail size. Read once per window, written whole on change.

import { useSyncExternalStore } from "react";
import { isPlainObject, readStoredJson, writeStored } from "../lib/storage";

export type PaneSide = "left" | "right";
export type PaneEdge = "left" | "right" | "bottom";
export type DropPosition = "before" | "after";

export interface PaneLayout {
  leftOrder: string[];
  rightOrder: string[];
  leftSizes: Record<string, number>;
  rightSizes: Record<string, number>;
  filmstripThumbSize: number;
  leftPaneSize: number;
  rightPaneSize: number;
  bottomPaneSize: number;
}

export const PANE_LAYOUT_KEY = "ob-pane-layout-v1";
export const LEFT_PANEL_IDS = ["favorites", "folders", "recents"] as const;
export const RIGHT_PANEL_IDS = ["histogram", "develop", "transform", "metadata", "exif"] as const;
export const MIN_PANEL_HEIGHT = 48;
export const SIDE_PANE_MIN = 120;
export const SIDE_PANE_MAX = 1200;
export const BOTTOM_PANE_MAX = 800;
export const THUMB_SIZE_MIN = 48;
export const THUMB_SIZE_MAX = 240;

export function defaultPaneLayout(): PaneLayout {
  return {
    leftOrder: [...LEFT_PANEL_IDS],
    rightOrder: [...RIGHT_PANEL_IDS],
    leftSizes: {},
    rightSizes: {},
    filmstripThumbSize: 120,
    leftPaneSize: 240,
    rightPaneSize: 300,
    bottomPaneSize: 184,
  };
}

export function bottomPaneMin(filmstripThumbSize: number): number {
  return Math.max(filmstripThumbSize + 50, 80);
}

const sizeWithin = (value: unknown, min: number, max: number): value is number =>
  typeof value === "number" && Number.isFinite(value) && value >= min && value <= max;

function orderOr(value: unknown, fallback: string[]): string[] {
  if (!Array.isArray(value) || !value.every((id) => typeof id === "string")) return fallback;
  return [...new Set(value as string[])];
}

function heightsOf(value: unknown): Record<string, number> {
  const heights: Record<string, number> = {};
  if (!isPlainObject(value)) return heights;
  for (const [id, height] of Object.entries(value)) {
    if (sizeWithin(height, MIN_PANEL_HEIGHT, Number.MAX_VALUE)) heights[id] = height;
  }
  return heights;
}

/**
 * The stored record over the defaults, field by field: a field of the wrong kind or outside
 * its bounds keeps its default, so one bad value cannot break the window at every start.
 */
export function parsePaneLayout(stored: unknown): PaneLayout {
  const layout = defaultPaneLayout();
  if (!isPlainObject(stored)) return layout;
  layout.leftOrder = orderOr(stored.leftOrder, layout.leftOrder);
  layout.rightOrder = orderOr(stored.rightOrder, layout.rightOrder);
  layout.leftSizes = heightsOf(stored.leftSizes);
  layout.rightSizes = heightsOf(stored.rightSizes);
  if (sizeWithin(stored.filmstripThumbSize, THUMB_SIZE_MIN, THUMB_SIZE_MAX)) {
    layout.filmstripThumbSize = stored.filmstripThumbSize;
  }
  if (sizeWithin(stored.leftPaneSize, SIDE_PANE_MIN, SIDE_PANE_MAX)) layout.leftPaneSize = stored.leftPaneSize;
  if (sizeWithin(stored.rightPaneSize, SIDE_PANE_MIN, SIDE_PANE_MAX)) layout.rightPaneSize = stored.rightPaneSize;
  const bottomMin = bottomPaneMin(layout.filmstripThumbSize);
  layout.bottomPaneSize = sizeWithin(stored.bottomPaneSize, bottomMin, BOTTOM_PANE_MAX)
    ? stored.bottomPaneSize
    : Math.max(layout.bottomPaneSize, bottomMin);
  return layout;
}

let cached: PaneLayout | null = null;
const listeners = new Set<() => void>();

export function getPaneLayout(): PaneLayout {
  if (!cached) cached = parsePaneLayout(readStoredJson(PANE_LAYOUT_KEY));
  return cached;
}

function write(next: PaneLayout): void {
  cached = next;
  writeStored(PANE_LAYOUT_KEY, JSON.stringify(next));
  for (const listener of [...listeners]) listener();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Forgets the cached record, so the next use reads storage again (a new page load in tests). */
export function reloadPaneLayout(): void {
  cached = null;
  for (const listener of [...listeners]) listener();
}

const orderKey = (side: PaneSide) => (side === "left" ? "leftOrder" : "rightOrder");
const sizesKey = (side: PaneSide) => (side === "left" ? "leftSizes" : "rightSizes");

export function setSize(side: PaneSide, id: string, px: number): void {
  const layout = getPaneLayout();
  write({ ...layout, [sizesKey(side)]: { ...layout[sizesKey(side)], [id]: px } });
}

export function ensureItems(side: PaneSide, ids: readonly string[]): void {
  const layout = getPaneLayout();
  const order = layout[orderKey(side)];
  const keep = order.filter((id) => ids.includes(id));
  const missing = ids.filter((id) => !keep.includes(id));
  if (keep.length === order.length && missing.length === 0) return;
  write({ ...layout, [orderKey(side)]: [...keep, ...missing] });
}

export function reorder(side: PaneSide, moved: string, target: string, position: DropPosition): void {
  const layout = getPaneLayout();
  const order = layout[orderKey(side)];
  if (moved === target || !order.includes(moved)) return;
  const rest = order.filter((id) => id !== moved);
  const at = rest.indexOf(target);
  if (at < 0) return;
  rest.splice(position === "before" ? at : at + 1, 0, moved);
  write({ ...layout, [orderKey(side)]: rest });
}

export function setFilmstripThumbSize(px: number): void {
  const layout = getPaneLayout();
  write({ ...layout, filmstripThumbSize: px, bottomPaneSize: Math.max(layout.bottomPaneSize, px + 50) });
}

export function setPaneSize(edge: PaneEdge, px: number): void {
  const layout = getPaneLayout();
  if (edge === "bottom") {
    const size = Math.max(Math.min(px, BOTTOM_PANE_MAX), bottomPaneMin(layout.filmstripThumbSize));
    write({ ...layout, bottomPaneSize: size });
    return;
  }
  const size = Math.min(SIDE_PANE_MAX, Math.max(SIDE_PANE_MIN, px));
  write({ ...layout, [edge === "left" ? "leftPaneSize" : "rightPaneSize"]: size });
}

export function usePaneLayout(): PaneLayout {
  return useSyncExternalStore(subscribe, getPaneLayout);
}
