// Writes every changed record of the main window back to its sidecar, 400 ms after the last
// change of that image, one write after the other per image; `flushEdits` writes everything
// still waiting at once and settles when every write has settled.

import { currentWindowLabel, getWindow } from "@platform";
import { useEffect } from "react";
import type { StoreApi } from "zustand/vanilla";
import { deleteSidecar, loadSidecar, saveSidecar } from "../api/commands";
import { followSubscription } from "../lib/hostEvents";
import { onCloseRequested } from "../lib/windowEvents";
import { mainStore, type MainStore } from "./mainStore";
import { isDefaultMeta, metaText, normalizeMeta, rebaseOnto, toSidecarRecord, type ImageMeta, type SidecarRecord } from "./meta";
import { saveFailureStore, type SaveFailureStore } from "./saveFailures";
import { isFailedLoad, startSidecarLoader } from "./sidecarLoader";
import { errorText } from "../lib/errorText";

export const AUTOSAVE_DELAY_MS = 400;
/** How long a closing window waits for its pending writes. */
export const CLOSE_FLUSH_LIMIT_MS = 3000;
const FORGET_SLACK = 1000;

/** The back end's answer for an image that no longer exists. */
const IMAGE_GONE = "image not found: ";

export interface SidecarCommands {
  save: (path: string, record: SidecarRecord) => Promise<unknown>;
  remove: (path: string) => Promise<unknown>;
  load: (path: string) => Promise<SidecarRecord | null>;
}

const defaultCommands: SidecarCommands = { save: saveSidecar, remove: deleteSidecar, load: loadSidecar };

/** A record equal to the defaults needs no file: its sidecar is deleted instead. */
export function saveOrDeleteSidecar(path: string, meta: ImageMeta, commands: SidecarCommands = defaultCommands) {
  return isDefaultMeta(meta) ? commands.remove(path) : commands.save(path, toSidecarRecord(meta));
}

interface PathMemory {
  record?: ImageMeta;
  base?: ImageMeta;
  savedText?: string;
  pending: { record: ImageMeta; timer: ReturnType<typeof setTimeout> | null } | null;
  chain: Promise<void>;
  writing: number;
}

export interface SidecarAutosave {
  flushEdits(): Promise<void>;
  /** The records on disk were replaced (a restored backup): writes still waiting would overwrite them. */
  discardPendingWrites(): void;
  stop(): void;
}


export function startSidecarAutosave(
  options: { main?: StoreApi<MainStore>; commands?: Partial<SidecarCommands>; failures?: StoreApi<SaveFailureStore> } = {},
): SidecarAutosave {
  const main = options.main ?? mainStore;
  const failures = options.failures ?? saveFailureStore;
  const commands: SidecarCommands = { ...defaultCommands, ...options.commands };
  const memory = new Map<string, PathMemory>();
  const running = new Set<Promise<void>>();
  let seenMetas: MainStore["metaByPath"] | null = null;
  let seenBases: MainStore["baseMetaByPath"] | null = null;

  const memoryOf = (path: string) => {
    let mem = memory.get(path);
    if (!mem) memory.set(path, (mem = { pending: null, chain: Promise.resolve(), writing: 0 }));
    return mem;
  };

  /**
   * A record that got the defaults because its stored record could not be read is read again
   * first, and the user's changes are laid over what is stored. Answers the record to write,
   * or null when nothing differs from the stored record.
   */
  const resolveFailedLoad = async (path: string, mem: PathMemory, record: ImageMeta): Promise<ImageMeta | null> => {
    const failedBase = mem.base;
    if (!failedBase || !isFailedLoad(failedBase)) return record;
    const stored = normalizeMeta(await commands.load(path));
    const merged = rebaseOnto(record, failedBase, stored);
    const s = main.getState();
    if (s.baseMetaByPath.get(path) === failedBase) s.rebaseMeta(path, stored);
    mem.base = stored;
    // The store change above may have scheduled the merged record; this write takes it over.
    let target = merged;
    if (mem.pending) {
      if (mem.pending.timer !== null) clearTimeout(mem.pending.timer);
      target = mem.pending.record;
      mem.pending = null;
    }
    const text = metaText(target);
    mem.savedText = text;
    return text === metaText(stored) ? null : target;
  };

  const startWrite = (path: string, record: ImageMeta) => {
    const mem = memoryOf(path);
    const write = mem.chain.then(async () => {
      let target: ImageMeta | null = record;
      try {
        target = await resolveFailedLoad(path, mem, record);
        if (target) await saveOrDeleteSidecar(path, target, commands);
        failures.getState().clearSaveFailure(path);
      } catch (error) {
        console.error("save_sidecar failed", path, error);
        // An image that is gone (moved by another window, trashed, deleted outside) can never
        // be written; keeping its write would make every later flush fail.
        if (errorText(error).startsWith(IMAGE_GONE)) {
          failures.getState().clearSaveFailure(path);
          return;
        }
        // The screen shows the new marks already, so the failure stays in view until a write succeeds.
        failures.getState().recordSaveFailure(path, errorText(error));
        if (!mem.pending && mem.record === (target ?? record)) mem.pending = { record: target ?? record, timer: null };
        throw error;
      }
    });
    mem.chain = write.catch(() => {});
    mem.writing += 1;
    running.add(write);
    const settled = () => {
      running.delete(write);
      mem.writing -= 1;
    };
    write.then(settled, settled);
    return write;
  };

  const schedule = (path: string, mem: PathMemory, record: ImageMeta) => {
    if (mem.pending?.timer) clearTimeout(mem.pending.timer);
    const pending: NonNullable<PathMemory["pending"]> = { record, timer: null };
    pending.timer = setTimeout(() => {
      if (mem.pending !== pending) return;
      mem.pending = null;
      startWrite(path, record).catch(() => {});
    }, AUTOSAVE_DELAY_MS);
    mem.pending = pending;
  };

  const onChange = () => {
    const s = main.getState();
    if (s.metaByPath === seenMetas && s.baseMetaByPath === seenBases) return;
    seenMetas = s.metaByPath;
    seenBases = s.baseMetaByPath;
    for (const [path, record] of s.metaByPath) {
      const base = s.baseMetaByPath.get(path);
      const mem = memory.get(path);
      if (mem && mem.record === record && mem.base === base) continue;
      const seen = mem ?? memoryOf(path);
      seen.record = record;
      if (base && base !== seen.base) {
        seen.base = base;
        seen.savedText = metaText(base);
      }
      const text = metaText(record);
      if (text === seen.savedText) continue;
      seen.savedText = text;
      schedule(path, seen, record);
    }
    // Images of folders no longer shown are forgotten once nothing of theirs is left to write.
    if (memory.size > s.metaByPath.size + FORGET_SLACK) {
      for (const [path, mem] of memory) {
        if (!s.metaByPath.has(path) && !mem.pending && mem.writing === 0) memory.delete(path);
      }
    }
  };

  const flushEdits = async () => {
    const s = main.getState();
    for (const [path, record] of s.metaByPath) {
      const mem = memory.get(path);
      const base = s.baseMetaByPath.get(path);
      const text = metaText(record);
      if (!mem && base && metaText(base) === text) continue;
      if (mem && mem.savedText === text) continue;
      const seen = mem ?? memoryOf(path);
      seen.record = record;
      seen.base ??= base;
      seen.savedText = text;
      if (seen.pending?.timer) clearTimeout(seen.pending.timer);
      seen.pending = { record, timer: null };
    }
    for (const [path, mem] of memory) {
      const pending = mem.pending;
      if (!pending) continue;
      if (pending.timer !== null) clearTimeout(pending.timer);
      mem.pending = null;
      startWrite(path, pending.record).catch(() => {});
    }
    const outcomes = await Promise.allSettled([...running]);
    const failure = outcomes.find((outcome): outcome is PromiseRejectedResult => outcome.status === "rejected");
    if (failure) throw failure.reason;
  };

  const discardPendingWrites = () => {
    for (const mem of memory.values()) {
      if (mem.pending?.timer) clearTimeout(mem.pending.timer);
      mem.pending = null;
    }
    failures.getState().clearSaveFailures();
  };

  const unsubscribe = main.subscribe(onChange);
  onChange();
  return {
    flushEdits,
    discardPendingWrites,
    stop: () => {
      unsubscribe();
      for (const mem of memory.values()) if (mem.pending?.timer) clearTimeout(mem.pending.timer);
    },
  };
}

let active: SidecarAutosave | null = null;

/**
 * Writes every pending and running edit of this window; rejects when one of them failed.
 * Awaited before images are moved, folders renamed or trashed, and before an update.
 */
export function flushEdits(): Promise<void> {
  return active ? active.flushEdits() : Promise.resolve();
}

/** After a backup was restored: what waited to be written, or to be retried, belongs to the old records. */
export function discardPendingEdits(): void {
  active?.discardPendingWrites();
}

export interface CloseFlushOptions {
  flush?: () => Promise<void>;
  listen?: typeof onCloseRequested;
  close?: () => Promise<void>;
  limitMs?: number;
}

async function closeThisWindow(): Promise<void> {
  const window = await getWindow(currentWindowLabel());
  await window?.close();
}

/**
 * Closing the window within an edit's 400 ms would lose that edit: on the close request the
 * pending writes go out first, waited for at most about 3 seconds, and then the window closes.
 */
export function startCloseFlush(options: CloseFlushOptions = {}): () => void {
  const flush = options.flush ?? flushEdits;
  const listen = options.listen ?? onCloseRequested;
  const close = options.close ?? closeThisWindow;
  const limitMs = options.limitMs ?? CLOSE_FLUSH_LIMIT_MS;
  let closing = false;

  return followSubscription(
    listen,
    () => {
      if (closing) return;
      closing = true;
      let timer: ReturnType<typeof setTimeout> | null = null;
      const limit = new Promise<void>((resolve) => (timer = setTimeout(resolve, limitMs)));
      const written = flush().catch((error: unknown) => console.error("flushEdits before closing failed", error));
      void Promise.race([written, limit])
        .then(() => {
          if (timer !== null) clearTimeout(timer);
          return close();
        })
        .catch((error: unknown) => console.error("closing the window failed", error))
        .finally(() => (closing = false));
    },
    "close request listener failed",
  );
}

/** The main window's autosave, with the record loader it depends on and the flush on closing. */
export function useSidecarAutosave(): () => Promise<void> {
  useEffect(() => {
    const stopLoader = startSidecarLoader();
    const autosave = startSidecarAutosave();
    active = autosave;
    const stopCloseFlush = startCloseFlush();
    return () => {
      stopCloseFlush();
      if (active === autosave) active = null;
      autosave.stop();
      stopLoader();
    };
  }, []);
  return flushEdits;
}
