// Image files this window has rewritten (the overwrite with edits): each rewrite gives the
// path a new revision, which the views put into the file's address so that the web view
// loads the new pixels instead of the picture it keeps for the old address, and which
// makes thumbnails and previews ask for the file again.

import { useStore } from "zustand";
import { createStore } from "zustand/vanilla";

interface FileRevisions {
  revisionByPath: ReadonlyMap<string, number>;
  bump(path: string): void;
}

export const fileRevisionStore = createStore<FileRevisions>()((set, get) => ({
  revisionByPath: new Map(),
  bump: (path) => {
    const next = new Map(get().revisionByPath);
    next.set(path, (next.get(path) ?? 0) + 1);
    set({ revisionByPath: next });
  },
}));

/** 0 for a file this window has not rewritten. */
export function fileRevision(path: string | null | undefined): number {
  return path ? (fileRevisionStore.getState().revisionByPath.get(path) ?? 0) : 0;
}

export function useFileRevision(path: string | null | undefined): number {
  return useStore(fileRevisionStore, (s) => (path ? (s.revisionByPath.get(path) ?? 0) : 0));
}

/** The file's address with its revision, unchanged for a file never rewritten. */
export function revisedUrl(url: string, revision: number): string {
  if (revision === 0) return url;
  return `${url}${url.includes("?") ? "&" : "?"}revision=${revision}`;
}
