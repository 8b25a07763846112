// Keeps the main, contact-sheet and compare windows in step over "quorvel-sync": the main
// window owns the listing and writes the records; the others mirror it and report the
// current image, the checked set, sort changes and mark changes back.

import { useEffect, useRef } from "react";
import type { StoreApi } from "zustand/vanilla";
import { loadSidecar } from "../api/commands";
import { setUpdateLock } from "../shell/updateLock";
import type { SortDirection, SortKey } from "../stores/browseSession";
import { mainStore, metaOf, type MainStore } from "../stores/mainStore";
import { markKey, normalizeMeta, type ImageMeta } from "../stores/meta";
import { failedLoadMeta } from "../stores/sidecarLoader";
import { progressStore, type ProgressStore } from "../stores/progressStore";
import { forgetOverwrittenEdits } from "../views/export/overwriteWithEdits";
import { openSyncChannel, type Groups, type SyncChannel, type SyncMessage, type SyncRole } from "./messages";

export type BrowseTo = (
  dir: string,
  sortKey?: SortKey,
  sortDirection?: SortDirection,
  includeSubfolders?: boolean,
) => unknown;

export interface WindowSyncOptions {
  role: SyncRole;
  channel: SyncChannel;
  main?: StoreApi<MainStore>;
  progress?: StoreApi<ProgressStore>;
  /** The folder browser's browse operation; the main window lists a folder again with it. */
  browseTo?: BrowseTo;
  /** Reads an image's stored record (the main window loads it before it applies a mark patch). */
  loadRecord?: (path: string) => Promise<unknown>;
}

// Mark patches of the main window still waiting for their image's record to load. The update
// preparation waits for them before it writes the pending records.
const pendingPatchLoads = new Set<Promise<void>>();

export async function waitForPendingMetaPatches(): Promise<void> {
  while (pendingPatchLoads.size > 0) await Promise.allSettled([...pendingPatchLoads]);
}

/** Similar groups as lists of paths: groups in order of first appearance, members in listing order. */
export function buildGroups(s: Pick<MainStore, "paths" | "similarGroupByPath">): Groups {
  const groups = new Map<number, string[]>();
  for (const path of s.paths) {
    const group = s.similarGroupByPath.get(path);
    if (group === undefined) continue;
    let members = groups.get(group);
    if (!members) groups.set(group, (members = []));
    members.push(path);
  }
  return [...groups.values()];
}

const sortedJson = (paths: Iterable<string>) => JSON.stringify([...paths].sort());

function changed<T extends object>(before: T, after: T, keys: readonly (keyof T)[]): boolean {
  return keys.some((key) => before[key] !== after[key]);
}

const LISTING_FIELDS = [
  "currentDir", "parentDir", "subdirs", "paths", "sortKey", "sortDirection", "includeSubfolders", "browseFingerprint",
] as const;

/** Starts the synchronisation of one window; the returned function ends it and closes the channel. */
export function startWindowSync(options: WindowSyncOptions): () => void {
  const { role, channel } = options;
  const main = options.main ?? mainStore;
  const progress = options.progress ?? progressStore;
  const loadRecord = options.loadRecord ?? loadSidecar;
  const isMain = role === "main";

  let stopped = false;
  let synced = isMain;
  let lastIndexReceived: number | undefined;
  let lastCheckedReceived: string | undefined;
  let lastGroups: string | undefined;
  let lastSortReceived: string | undefined;
  let knownFocus = false;
  let sentWarnings: { dir: string; fingerprint: string; warnings: Map<string, boolean> } | null = null;
  const knownMarks = new Map<string, string>();
  const receivedMarks = new Map<string, string>();
  const patchChains = new Map<string, Promise<void>>();

  let seenMain = main.getState();
  let seenProgress = progress.getState();
  let flushScheduled = false;

  const post = (message: SyncMessage) => {
    if (!stopped) channel.postMessage(message);
  };

  const listingMessage = (s: MainStore): SyncMessage => ({
    type: "SET_BROWSE",
    dir: s.currentDir!,
    parentDir: s.parentDir,
    subdirs: [...s.subdirs],
    paths: [...s.paths],
    sortKey: s.sortKey,
    sortDirection: s.sortDirection,
    includeSubfolders: s.includeSubfolders,
    fingerprint: s.browseFingerprint,
    currentIndex: s.currentIndex,
    checkedPaths: [...s.checkedPaths],
    groups: buildGroups(s),
  });

  const patchMessage = (path: string, meta: ImageMeta): SyncMessage => ({
    type: "SET_META_PATCH",
    path,
    rating: meta.rating,
    label: meta.label,
    selectionStatus: meta.selectionStatus,
  });

  const postAllWarnings = (s: MainStore) => {
    const warnings = new Map(s.focusWarningByPath);
    sentWarnings = { dir: s.currentDir!, fingerprint: s.browseFingerprint, warnings };
    post({
      type: "SET_FOCUS_WARNINGS",
      dir: s.currentDir!,
      fingerprint: s.browseFingerprint,
      warnings: Object.fromEntries(warnings),
      replace: true,
    });
  };

  const sendWarningChanges = (s: MainStore) => {
    const last = sentWarnings;
    const missing = last && [...last.warnings.keys()].some((path) => !s.focusWarningByPath.has(path));
    if (!last || last.dir !== s.currentDir || last.fingerprint !== s.browseFingerprint || missing) {
      postAllWarnings(s);
      return;
    }
    const changes: Record<string, boolean> = {};
    let any = false;
    for (const [path, value] of s.focusWarningByPath) {
      if (last.warnings.get(path) !== value) {
        changes[path] = value;
        any = true;
      }
    }
    if (!any) return;
    sentWarnings = { ...last, warnings: new Map(s.focusWarningByPath) };
    post({ type: "SET_FOCUS_WARNINGS", dir: last.dir, fingerprint: last.fingerprint, warnings: changes, replace: false });
  };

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
    post(patchMessage(path, meta));
  };

  const sendMarkChanges = (s: MainStore, before: MainStore) => {
    for (const [path, meta] of s.metaByPath) {
      if (before.metaByPath.get(path) !== meta || !knownMarks.has(path)) reportMarks(path, meta);
    }
  };

  /** The sending rules, run once after each batch of store changes (like effects after a render). */
  const flush = () => {
    flushScheduled = false;
    if (stopped) return;
    const s = main.getState();
    const p = progress.getState();
    const before = seenMain;
    const beforeProgress = seenProgress;
    seenMain = s;
    seenProgress = p;
    const folderOpen = s.currentDir !== null;

    if (isMain && changed(beforeProgress, p, ["scan", "error"])) {
      post({ type: "SET_SCAN_PROGRESS", scan: p.scan, error: p.error });
    }
    if (isMain && changed(beforeProgress, p, ["focusRequested", "focus"])) {
      post({ type: "SET_FOCUS_PROGRESS", running: p.focusRequested, progress: p.focus });
    }
    if (role === "contact-sheet" && synced && p.focusRequested !== knownFocus) {
      knownFocus = p.focusRequested;
      post({ type: "REQUEST_FOCUS_EVALUATION", running: p.focusRequested, dir: s.currentDir, fingerprint: s.browseFingerprint });
    }
    if (isMain && folderOpen && changed(before, s, LISTING_FIELDS)) post(listingMessage(s));
    if (synced && folderOpen && changed(before, s, ["similarGroupByPath", "currentDir", "browseFingerprint"])) {
      const groups = buildGroups(s);
      const json = JSON.stringify(groups);
      if (json !== lastGroups) {
        lastGroups = json;
        post({ type: "SET_SIMILAR_GROUPS", dir: s.currentDir!, fingerprint: s.browseFingerprint, groups });
      }
    }
    if (synced && s.currentIndex !== before.currentIndex && s.currentIndex !== lastIndexReceived) {
      lastIndexReceived = undefined;
      post({ type: "SET_CURRENT_INDEX", index: s.currentIndex });
    }
    if (synced && s.checkedPaths !== before.checkedPaths) {
      const json = sortedJson(s.checkedPaths);
      if (json !== lastCheckedReceived) {
        lastCheckedReceived = undefined;
        post({ type: "SET_CHECKED_PATHS", paths: [...s.checkedPaths] });
      }
    }
    if (isMain && folderOpen && changed(before, s, ["focusWarningByPath", "currentDir", "browseFingerprint"])) {
      sendWarningChanges(s);
    }
    if (
      role === "contact-sheet" &&
      synced &&
      changed(before, s, ["sortKey", "sortDirection"]) &&
      `${s.sortKey}:${s.sortDirection}` !== lastSortReceived
    ) {
      post({ type: "SET_SORT", sortKey: s.sortKey, sortDirection: s.sortDirection });
    }
    if (synced && s.metaByPath !== before.metaByPath) sendMarkChanges(s, before);
  };

  const scheduleFlush = () => {
    if (flushScheduled || stopped) return;
    flushScheduled = true;
    queueMicrotask(flush);
  };

  const applyPatch = (message: Extract<SyncMessage, { type: "SET_META_PATCH" }>) => {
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
  const receivePatch = (message: Extract<SyncMessage, { type: "SET_META_PATCH" }>) => {
    const { path } = message;
    if (!main.getState().paths.includes(path)) return;
    const waiting = patchChains.get(path);
    if (!isMain || (!waiting && main.getState().metaByPath.has(path))) {
      applyPatch(message);
      return;
    }
    const chain = (waiting ?? Promise.resolve())
      .then(async () => {
        if (stopped || main.getState().metaByPath.has(path)) return;
        let meta: ImageMeta;
        try {
          meta = normalizeMeta(await loadRecord(path));
        } catch {
          meta = failedLoadMeta();
        }
        if (!stopped) main.getState().hydrateMeta(path, meta);
      })
      .then(() => {
        if (!stopped) applyPatch(message);
      })
      .catch((error: unknown) => console.error("applying a mark change failed", path, error))
      .finally(() => {
        pendingPatchLoads.delete(chain);
        if (patchChains.get(path) === chain) patchChains.delete(path);
      });
    patchChains.set(path, chain);
    pendingPatchLoads.add(chain);
  };

  const receive = (message: SyncMessage) => {
    const s = main.getState();
    const folderMatches = (dir: string | null, fingerprint: string) =>
      dir === s.currentDir && fingerprint === s.browseFingerprint;
    switch (message.type) {
      case "UPDATE_PREPARE": {
        setUpdateLock(true);
        for (const [path, meta] of s.metaByPath) if (knownMarks.has(path)) reportMarks(path, meta);
        post({ type: "UPDATE_READY", id: message.id, window: role });
        return;
      }
      case "SET_CURRENT_INDEX":
        lastIndexReceived = message.index;
        s.setCurrentIndex(message.index);
        return;
      case "SET_CHECKED_PATHS":
        lastCheckedReceived = sortedJson(message.paths);
        s.replaceCheckedRange(message.paths);
        return;
      case "SET_BROWSE": {
        if (isMain) return;
        lastSortReceived = `${message.sortKey}:${message.sortDirection}`;
        s.setSort(message.sortKey, message.sortDirection);
        s.setIncludeSubfolders(message.includeSubfolders);
        const listing = {
          dir: message.dir,
          parent: message.parentDir,
          subdirs: message.subdirs,
          paths: message.paths,
          fingerprint: message.fingerprint,
        };
        if (message.dir === main.getState().currentDir) main.getState().refreshBrowse(listing);
        else main.getState().setBrowse(listing);
        main.getState().applySimilarGroups(message.groups);
        lastGroups = JSON.stringify(buildGroups(main.getState()));
        main.getState().setCurrentIndex(message.currentIndex);
        main.getState().replaceCheckedRange(message.checkedPaths);
        const after = main.getState();
        lastIndexReceived = after.currentIndex;
        lastCheckedReceived = sortedJson(after.checkedPaths);
        synced = true;
        return;
      }
      case "SET_SIMILAR_GROUPS": {
        if (!folderMatches(message.dir, message.fingerprint)) return;
        s.applySimilarGroups(message.groups);
        lastGroups = JSON.stringify(buildGroups(main.getState()));
        if (isMain && message.groups.length === 0) options.browseTo?.(message.dir);
        return;
      }
      case "SET_SORT":
        if (!isMain || s.currentDir === null) return;
        s.setSort(message.sortKey, message.sortDirection);
        options.browseTo?.(s.currentDir, message.sortKey, message.sortDirection, s.includeSubfolders);
        return;
      case "SET_SCAN_PROGRESS":
        if (!isMain) progress.getState().syncScan(message.scan, message.error);
        return;
      case "SET_FOCUS_WARNINGS":
        if (isMain || !folderMatches(message.dir, message.fingerprint)) return;
        if (message.replace) s.setFocusWarnings(message.warnings);
        else s.mergeFocusWarnings(message.warnings);
        return;
      case "SET_FOCUS_PROGRESS":
        if (isMain) return;
        knownFocus = message.running;
        progress.getState().syncFocus(message.running, message.progress);
        return;
      case "REQUEST_FOCUS_EVALUATION": {
        if (!isMain) return;
        if (folderMatches(message.dir, message.fingerprint)) {
          if (message.running && s.paths.length > 0) progress.getState().startFocusEvaluation();
          else progress.getState().stopFocusEvaluation();
        }
        const p = progress.getState();
        post({ type: "SET_FOCUS_PROGRESS", running: p.focusRequested, progress: p.focus });
        return;
      }
      case "SET_META_PATCH":
        receivePatch(message);
        return;
      case "IMAGE_OVERWRITTEN":
        // The writing window has done this for itself already.
        if (message.from !== role) forgetOverwrittenEdits(message.path, main);
        return;
      case "REQUEST_STATE": {
        if (!isMain) return;
        const p = progress.getState();
        post({ type: "SET_SCAN_PROGRESS", scan: p.scan, error: p.error });
        post({ type: "SET_FOCUS_PROGRESS", running: p.focusRequested, progress: p.focus });
        if (s.currentDir === null) return;
        post(listingMessage(s));
        post({ type: "SET_CURRENT_INDEX", index: s.currentIndex });
        post({ type: "SET_CHECKED_PATHS", paths: [...s.checkedPaths] });
        postAllWarnings(s);
        return;
      }
      default:
        return;
    }
  };

  const unsubscribeMain = main.subscribe(scheduleFlush);
  const unsubscribeProgress = progress.subscribe(scheduleFlush);
  channel.onmessage = (event) => {
    if (stopped || typeof event.data !== "object" || event.data === null) return;
    // Local changes made before this message are reported first, as they happened first.
    if (flushScheduled) flush();
    receive(event.data);
  };
  if (!isMain) post({ type: "REQUEST_STATE" });

  return () => {
    stopped = true;
    unsubscribeMain();
    unsubscribeProgress();
    channel.onmessage = null;
    channel.close();
  };
}

/** Runs the window synchronisation for as long as the calling view lives. */
export function useWindowSync(role: SyncRole, browseTo?: BrowseTo): void {
  const browse = useRef(browseTo);
  browse.current = browseTo;
  useEffect(
    () =>
      startWindowSync({
        role,
        channel: openSyncChannel(),
        browseTo: (...args) => browse.current?.(...args),
      }),
    [role],
  );
}
