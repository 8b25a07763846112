// Fills the main store with the images' stored records as a folder is shown: the current
// image's record at once, then every listed image's in batches, current image first.

import { useEffect } from "react";
import type { StoreApi } from "zustand/vanilla";
import { loadSidecar, loadSidecars } from "../api/commands";
import { mainStore, type MainStore } from "./mainStore";
import { emptyMeta, normalizeMeta, type ImageMeta, type SidecarRecord } from "./meta";
import { progressStore, type ProgressStore } from "./progressStore";

export const SIDECAR_BATCH_SIZE = 64;

// Records given to images whose stored record could not be read. The autosave reads such an
// image's record again before its first write, so a passing read error cannot replace the
// stored develop and transform settings with the defaults.
const failedLoads = new WeakSet<ImageMeta>();

/** The default record for an image whose stored record could not be read. */
export function failedLoadMeta(): ImageMeta {
  const meta = emptyMeta();
  failedLoads.add(meta);
  return meta;
}

export function isFailedLoad(meta: ImageMeta | undefined): boolean {
  return meta !== undefined && failedLoads.has(meta);
}

export interface SidecarLoaderOptions {
  main?: StoreApi<MainStore>;
  progress?: StoreApi<ProgressStore>;
  load?: (path: string) => Promise<SidecarRecord | null>;
  loadBatch?: (paths: string[]) => Promise<Record<string, SidecarRecord | null> | null>;
}

interface Loop {
  cancelled: boolean;
}

type BatchOutcome = { kind: "cancelled" } | { kind: "ok"; records: Record<string, SidecarRecord | null> | null } | { kind: "failed" };

const nextTurn = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/** Starts the loader of one window; the returned function stops it. */
export function startSidecarLoader(options: SidecarLoaderOptions = {}): () => void {
  const main = options.main ?? mainStore;
  const progress = options.progress ?? progressStore;
  const load = options.load ?? loadSidecar;
  const loadBatch = options.loadBatch ?? loadSidecars;

  let stopped = false;
  let loadingCurrent: string | null = null;
  let loop: Loop | null = null;
  let loopPaths: readonly string[] | null = null;
  let seenMetas = main.getState().metaByPath;
  // One batch request in flight per window, in the order they were made.
  let chain: Promise<unknown> = Promise.resolve();

  const waitingForDisplay = () => {
    const scan = progress.getState().scan;
    return scan !== null && scan.displayReady !== true;
  };

  const loadCurrent = () => {
    const s = main.getState();
    const path = s.paths[s.currentIndex];
    if (path === undefined || s.metaByPath.has(path) || loadingCurrent === path) return;
    loadingCurrent = path;
    load(path)
      .then(normalizeMeta, failedLoadMeta)
      .then((meta) => {
        if (loadingCurrent === path) loadingCurrent = null;
        const now = main.getState();
        if (stopped || now.paths[now.currentIndex] !== path) return;
        now.hydrateMeta(path, meta);
      });
  };

  const requestBatch = (token: Loop, batch: string[]): Promise<BatchOutcome> => {
    const outcome = chain.then((): Promise<BatchOutcome> | BatchOutcome =>
      token.cancelled
        ? { kind: "cancelled" }
        : loadBatch(batch).then(
            (records): BatchOutcome => ({ kind: "ok", records }),
            (): BatchOutcome => ({ kind: "failed" }),
          ),
    );
    chain = outcome;
    return outcome;
  };

  const cancelLoop = () => {
    if (!loop) return;
    loop.cancelled = true;
    loop = null;
    progress.getState().setMetadataProgress(null);
  };

  const runLoop = async (token: Loop, paths: readonly string[]) => {
    const initial = main.getState();
    const order = paths.filter((path) => !initial.metaByPath.has(path));
    const total = order.length;
    if (total === 0) return;
    const pending = new Set(order);
    let cursor = 0;
    progress.getState().setMetadataProgress({ completed: 0, total });
    while (!token.cancelled) {
      const s = main.getState();
      const batch: string[] = [];
      const current = s.paths[s.currentIndex];
      if (current !== undefined && pending.has(current) && !s.metaByPath.has(current)) batch.push(current);
      while (batch.length < SIDECAR_BATCH_SIZE && cursor < order.length) {
        const path = order[cursor++];
        if (!pending.has(path) || (path === current && batch[0] === current)) continue;
        if (s.metaByPath.has(path)) pending.delete(path);
        else batch.push(path);
      }
      if (batch.length === 0) break;
      const outcome = await requestBatch(token, batch);
      if (token.cancelled || outcome.kind === "cancelled") return;
      const records = new Map<string, ImageMeta>();
      for (const path of batch) {
        records.set(path, outcome.kind === "ok" ? normalizeMeta(outcome.records?.[path] ?? null) : failedLoadMeta());
      }
      main.getState().hydrateMetaBatch(records);
      for (const path of batch) pending.delete(path);
      progress.getState().setMetadataProgress({ completed: total - pending.size, total });
      await nextTurn();
    }
    if (!token.cancelled && loop === token) {
      loop = null;
      progress.getState().setMetadataProgress(null);
    }
  };

  const check = () => {
    if (stopped) return;
    if (waitingForDisplay()) {
      loopPaths = null;
      cancelLoop();
      return;
    }
    loadCurrent();
    const { paths, metaByPath } = main.getState();
    // Every record dropped while the listing stayed (a restored backup): the whole listing is
    // read again, or the other images would show no marks and every filter would hide them.
    const dropped = metaByPath !== seenMetas && metaByPath.size === 0 && seenMetas.size > 0;
    seenMetas = metaByPath;
    if (paths === loopPaths && !dropped) return;
    // Set before anything else, as the store changes below run this check again.
    loopPaths = paths;
    cancelLoop();
    const token: Loop = { cancelled: false };
    loop = token;
    void runLoop(token, paths);
  };

  const stopMain = main.subscribe(check);
  const stopProgress = progress.subscribe(check);
  check();
  return () => {
    stopped = true;
    stopMain();
    stopProgress();
    cancelLoop();
  };
}

/** Runs the loader for as long as the calling view lives (main and contact-sheet windows). */
export function useSidecarLoader(): void {
  useEffect(() => startSidecarLoader(), []);
}
