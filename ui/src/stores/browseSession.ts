import { isPlainObject, readStoredJson, writeStored } from "../lib/storage";

export type SortKey = "fileName" | "takenAt" | "modifiedAt";
export type SortDirection = "asc" | "desc";

export const BROWSE_SESSION_KEY = "quorvel:browse-session";

export interface BrowseSession {
  currentDir: string | null;
  currentPath: string | null;
  includeSubfolders: boolean;
  sortKey: SortKey;
  sortDirection: SortDirection;
}

export function isSortKey(value: unknown): value is SortKey {
  return value === "fileName" || value === "takenAt" || value === "modifiedAt";
}

function nonEmptyText(value: unknown): string | null {
  return typeof value === "string" && value !== "" ? value : null;
}

/** The stored session; every field that is missing or malformed takes its default. */
export function readBrowseSession(): BrowseSession {
  const stored = readStoredJson(BROWSE_SESSION_KEY);
  const value = isPlainObject(stored) ? stored : {};
  return {
    currentDir: nonEmptyText(value.currentDir),
    currentPath: nonEmptyText(value.currentPath),
    includeSubfolders: value.includeSubfolders === true,
    sortKey: isSortKey(value.sortKey) ? value.sortKey : "takenAt",
    sortDirection: value.sortDirection === "desc" ? "desc" : "asc",
  };
}

export function writeBrowseSession(session: BrowseSession): void {
  writeStored(BROWSE_SESSION_KEY, JSON.stringify(session));
}

/** The session of a window's browsing state: its folder, current image, subfolder flag and sort. */
export function browseSessionOf(s: {
  currentDir: string | null;
  paths: readonly string[];
  currentIndex: number;
  includeSubfolders: boolean;
  sortKey: SortKey;
  sortDirection: SortDirection;
}): BrowseSession {
  return {
    currentDir: s.currentDir,
    currentPath: s.paths[s.currentIndex] ?? null,
    includeSubfolders: s.includeSubfolders,
    sortKey: s.sortKey,
    sortDirection: s.sortDirection,
  };
}
