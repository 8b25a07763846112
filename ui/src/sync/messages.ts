// The messages that the windows exchange over the broadcast channel "quorvel-sync".

import type { SortDirection, SortKey } from "../stores/browseSession";
import type { SelectionStatus } from "../stores/meta";
import type { ScanState, TaskProgress } from "../stores/progressStore";

export const SYNC_CHANNEL_NAME = "quorvel-sync";

export type SyncRole = "main" | "contact-sheet" | "compare";

export type Groups = string[][];

export type SyncMessage =
  | { type: "REQUEST_STATE" }
  | {
      type: "SET_BROWSE";
      dir: string;
      parentDir: string | null;
      subdirs: string[];
      paths: string[];
      sortKey: SortKey;
      sortDirection: SortDirection;
      includeSubfolders: boolean;
      fingerprint: string;
      currentIndex: number;
      checkedPaths: string[];
      groups: Groups;
    }
  | { type: "SET_CURRENT_INDEX"; index: number }
  | { type: "SET_CHECKED_PATHS"; paths: string[] }
  | { type: "SET_SIMILAR_GROUPS"; dir: string; fingerprint: string; groups: Groups }
  | { type: "SET_SORT"; sortKey: SortKey; sortDirection: SortDirection }
  | { type: "SET_SCAN_PROGRESS"; scan: ScanState | null; error: string | null }
  | { type: "SET_FOCUS_WARNINGS"; dir: string; fingerprint: string; warnings: Record<string, boolean>; replace: boolean }
  | { type: "SET_FOCUS_PROGRESS"; running: boolean; progress: TaskProgress | null }
  | { type: "REQUEST_FOCUS_EVALUATION"; running: boolean; dir: string | null; fingerprint: string }
  | { type: "SET_META_PATCH"; path: string; rating: number; label: string | null; selectionStatus: SelectionStatus }
  /** The image's file was overwritten with its edits by the window `from`. */
  | { type: "IMAGE_OVERWRITTEN"; path: string; from: SyncRole }
  | { type: "UPDATE_PREPARE"; id: string }
  | { type: "UPDATE_READY"; id: string; window: string };

/** The part of a broadcast channel the windows use; tests join two windows with in-process pairs. */
export interface SyncChannel {
  postMessage(message: SyncMessage): void;
  onmessage: ((event: MessageEvent<SyncMessage>) => void) | null;
  close(): void;
}

export function openSyncChannel(): SyncChannel {
  return new BroadcastChannel(SYNC_CHANNEL_NAME) as unknown as SyncChannel;
}
