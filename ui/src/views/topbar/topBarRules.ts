// What the top bar offers for the window's present state: targets, counts and which controls
// are enabled, from the main store's listing, checked set and records.

import type { ImageMeta } from "../../stores/meta";

export interface TopBarInputs {
  paths: readonly string[];
  currentIndex: number;
  checkedPaths: ReadonlySet<string>;
  metaByPath: ReadonlyMap<string, ImageMeta>;
  currentDir: string | null;
  undoCount: number;
  redoCount: number;
  /** A folder scan of this window runs. */
  loading: boolean;
  overwriteSaving: boolean;
}

export interface TopBarRules {
  current: string | null;
  checkedCount: number;
  /** The checked images in the checked set's order, else the current image alone. */
  targets: string[];
  rejected: string[];
  canUndo: boolean;
  canRedo: boolean;
  canRotate: boolean;
  canSort: boolean;
  canCompare: boolean;
  canExportXmp: boolean;
  showNksc: boolean;
  canExportNksc: boolean;
  canBackup: boolean;
  canOverwrite: boolean;
  canTrash: boolean;
  canOrganize: boolean;
  canExport: boolean;
  canSelectAll: boolean;
  showClearSelection: boolean;
  canEvaluateFocus: boolean;
}

const isNikonFile = (path: string) => /\.(nef|nrw)$/i.test(path);

export function topBarRules(s: TopBarInputs): TopBarRules {
  const current = s.paths[s.currentIndex] ?? null;
  const checkedCount = s.checkedPaths.size;
  const targets = checkedCount > 0 ? [...s.checkedPaths] : current !== null ? [current] : [];
  const rejected = s.paths.filter((path) => s.metaByPath.get(path)?.selectionStatus === "rejected");
  return {
    current,
    checkedCount,
    targets,
    rejected,
    canUndo: s.undoCount > 0,
    canRedo: s.redoCount > 0,
    canRotate: current !== null,
    canSort: !s.loading,
    canCompare: current !== null,
    canExportXmp: current !== null && !s.loading,
    showNksc: targets.some(isNikonFile),
    canExportNksc: !s.loading,
    canBackup: s.currentDir !== null,
    canOverwrite: current !== null && !s.overwriteSaving,
    canTrash: rejected.length > 0,
    canOrganize: s.paths.some((path) => s.checkedPaths.has(path)),
    canExport: checkedCount > 0 || current !== null,
    canSelectAll: !s.paths.every((path) => s.checkedPaths.has(path)),
    showClearSelection: checkedCount > 0,
    canEvaluateFocus: s.paths.length > 0 && !s.loading,
  };
}

/** The right-angle orientation after a quarter turn of `step` (−90 or +90) degrees. */
export function quarterTurn(orientation: number | null | undefined, step: number): number {
  return ((orientation ?? 0) + step + 360) % 360;
}

export interface PopoverPlace {
  top: number;
  right: number;
}

/** Below the button by 4 px, right edges aligned, at least 8 px from the window's right border. */
export function popoverPlacement(button: { bottom: number; right: number }, windowWidth: number): PopoverPlace {
  return { top: button.bottom + 4, right: Math.max(8, windowWidth - button.right) };
}
