// The settings window's own rules: how typed limits are read, how the cache size reads, and
// the keyboard tab's stored flag.

import { readStored, writeStored } from "../../lib/storage";

export const SELECTION_AUTO_ADVANCE_KEY = "quorvel:selection-auto-advance";
export const CACHE_FOLDER_NAME = "orbisk-cache";

/**
 * A limit typed into a number field: the text read as a decimal integer, never below 0.
 * Text that does not start with a number counts as 0; the field's maximum is not enforced.
 */
export function parseLimit(text: string): number {
  const value = Number.parseInt(text, 10);
  return Number.isFinite(value) ? Math.max(0, value) : 0;
}

const MIB = 1024 * 1024;

export function formatCacheSize(bytes: number): string {
  if (bytes === 0) return "0 MB";
  const mib = bytes / MIB;
  return mib < 1024 ? `${mib.toFixed(1)} MB` : `${(mib / 1024).toFixed(2)} GB`;
}

/** The folder a chosen cache location produces, joined the way the system joins paths. */
export function cacheFolderIn(directory: string): string {
  return directory.endsWith("/") ? directory + CACHE_FOLDER_NAME : `${directory}/${CACHE_FOLDER_NAME}`;
}

export function readSelectionAutoAdvance(): boolean {
  return readStored(SELECTION_AUTO_ADVANCE_KEY) === "true";
}

export function storeSelectionAutoAdvance(on: boolean): void {
  writeStored(SELECTION_AUTO_ADVANCE_KEY, on ? "true" : "false");
}
