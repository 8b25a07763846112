// Keeps the main, contact-sheet and compare windows in step over "quorvel-sync": the main
// window owns the listing and writes the records; the others mirror it and report the
// current image, the checked set, sort changes and mark changes back. The marks and the focus
// warnings have rules of their own (markSync, focusWarningSync).

import { useEffect, useRef } from "react";
import type { StoreApi } from "zustand/vanilla";
import { loadSidecar } from "../api/commands";
import { pathSetKey } from "../lib/pathNames";
import { setUpdateLock } from "../shell/updateLock";
import type { SortDirection, SortKey } from "../stores/browseSession";
import { mainStore, type MainStore } from "../stores/mainStore";
import { progressStore, type ProgressStore } from "../stores/progressStore";
import { forgetOverwrittenEdits } from "../views/export/overwriteWithEdits";
import { createFocusWarningSender } from "./focusWarningSync";
import { createMarkSync } from "./markSync";
import { openSyncChannel, type Groups, type SyncChannel, type SyncMessage, type SyncRole } from "./messages";

export { waitForPendingMetaPatches } from "./markSync";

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

  let seenMain = main.getState();
  let seenProgress = progress.getState();
  let flushScheduled = false;

  const post = (message: SyncMessage) => {
    if (!stopped) channel.postMessage(message);
  };
  const marks = createMarkSync({ isMain, main, post, loadRecord, stopped: () => stopped });
  const warnings = createFocusWarningSender(post);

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
      const json = pathSetKey(s.checkedPaths);
      if (json !== lastCheckedReceived) {
        lastCheckedReceived = undefined;
        post({ type: "SET_CHECKED_PATHS", paths: [...s.checkedPaths] });
      }
    }
    if (isMain && folderOpen && changed(before, s, ["focusWarningByPath", "currentDir", "browseFingerprint"])) {
      warnings.sendChanges(s);
    }
    if (
      role === "contact-sheet" &&
      synced &&
      changed(before, s, ["sortKey", "sortDirection"]) &&
      `${s.sortKey}:${s.sortDirection}` !== lastSortReceived
    ) {
      post({ type: "SET_SORT", sortKey: s.sortKey, sortDirection: s.sortDirection });
    }
    if (synced && s.metaByPath !== before.metaByPath) marks.sendChanges(s, before);
  };

  const scheduleFlush = () => {
    if (flushScheduled || stopped) return;
    flushScheduled = true;
    queueMicrotask(flush);
  };

  const receive = (message: SyncMessage) => {
    const s = main.getState();
    const folderMatches = (dir: string | null, fingerprint: string) =>
      dir === s.currentDir && fingerprint === s.browseFingerprint;
    switch (message.type) {
      case "UPDATE_PREPARE": {
        setUpdateLock(true);
        marks.sendAllKnown(s);
        post({ type: "UPDATE_READY", id: message.id, window: role });
        return;
      }
      case "SET_CURRENT_INDEX":
        lastIndexReceived = message.index;
        s.setCurrentIndex(message.index);
        return;
      case "SET_CHECKED_PATHS":
        lastCheckedReceived = pathSetKey(message.paths);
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
        lastCheckedReceived = pathSetKey(after.checkedPaths);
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
        marks.receive(message);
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
        warnings.sendAll(s);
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
