// The marks (rating, label, selection status) of the images as the windows exchange them: each
// window reports its own mark changes and applies the others'. The main window writes the
// records, so it loads an image's record before it applies a change to it.

import type { StoreApi } from "zustand/vanilla";
import { metaOf, type MainStore } from "../stores/mainStore";
import { markKey, normalizeMeta, type ImageMeta } from "../stores/meta";
import { failedLoadMeta } from "../stores/sidecarLoader";
import type { SyncMessage } from "./messages";

type MetaPatch = Extract<SyncMessage, { type: "SET_META_PATCH" }>;

// Mark patches of the main window still waiting for their image's record to load. The update
// preparation waits for them before it writes the pending records.
const pendingPatchLoads = new Set<Promise<void>>();

export async function waitForPendingMetaPatches(): Promise<void> {
  while (pendingPatchLoads.size > 0) await Promise.allSettled([...pendingPatchLoads]);
}

export interface MarkSyncOptions {
  isMain: boolean;
  main: StoreApi<MainStore>;
  post(message: SyncMessage): void;
  /** Reads an image's stored record. */
  loadRecord(path: string): Promise<unknown>;
  stopped(): boolean;
}

export interface MarkSync {
  /** Reports the mark changes between two states of the store. */
  sendChanges(s: MainStore, before: MainStore): void;
  /** Reports every known image whose marks differ from what was last exchanged. */
  sendAllKnown(s: MainStore): void;
  receive(message: MetaPatch): void;
}

export function createMarkSync({ isMain, main, post, loadRecord, stopped }: MarkSyncOptions): MarkSync {
  const knownMarks = new Map<string, string>();
  const receivedMarks = new Map<string, string>();
  const patchChains = new Map<string, Promise<void>>();

  /**
   * Records the marks of an image as known and reports them when they are this window's own
   * change. A first sighting (a record loaded from disk) is only recorded.
   */
  const reportMarks = (path: string, meta: ImageMeta) => {
    const key = markKey(meta);
    const known = knownMarks.get(path);
    knownMarks.set(path, key);
    if (known === undefined || key === known || key === receivedMarks.get(path)) return;
    // Our own change replaces what we last received, so a later return to that value is sent too.
    receivedMarks.delete(path);
    post({
      type: "SET_META_PATCH",
      path,
      rating: meta.rating,
      label: meta.label,
      selectionStatus: meta.selectionStatus,
    });
  };

  const applyPatch = (message: MetaPatch) => {
    const { path, rating, label, selectionStatus } = message;
    const key = markKey(message);
    receivedMarks.set(path, key);
    knownMarks.set(path, key);
    const s = main.getState();
    if (!s.paths.includes(path)) return;
    const meta = metaOf(s, path);
    if (meta.rating === rating && meta.label === label && meta.selectionStatus === selectionStatus) return;
    s.applyBatchMeta(new Map([[path, { ...meta, rating, label, selectionStatus }]]));
  };

  /**
   * The main window writes the record after a patch, so an image whose record it has not
   * loaded yet is loaded first: otherwise its stored develop and transform settings would be
   * replaced by the defaults. Patches of one image stay in the order they arrived.
   */
  const receive = (message: MetaPatch) => {
    const { path } = message;
    if (!main.getState().paths.includes(path)) return;
    const waiting = patchChains.get(path);
    if (!isMain || (!waiting && main.getState().metaByPath.has(path))) {
      applyPatch(message);
      return;
    }
    const chain = (waiting ?? Promise.resolve())
      .then(async () => {
        if (stopped() || main.getState().metaByPath.has(path)) return;
        let meta: ImageMeta;
        try {
          meta = normalizeMeta(await loadRecord(path));
        } catch {
          meta = failedLoadMeta();
        }
        if (!stopped()) main.getState().hydrateMeta(path, meta);
      })
      .then(() => {
        if (!stopped()) applyPatch(message);
      })
      .catch((error: unknown) => console.error("applying a mark change failed", path, error))
      .finally(() => {
        pendingPatchLoads.delete(chain);
        if (patchChains.get(path) === chain) patchChains.delete(path);
      });
    patchChains.set(path, chain);
    pendingPatchLoads.add(chain);
  };

  return {
    sendChanges: (s, before) => {
      for (const [path, meta] of s.metaByPath) {
        if (before.metaByPath.get(path) !== meta || !knownMarks.has(path)) reportMarks(path, meta);
      }
    },
    sendAllKnown: (s) => {
      for (const [path, meta] of s.metaByPath) if (knownMarks.has(path)) reportMarks(path, meta);
    },
    receive,
  };
}
