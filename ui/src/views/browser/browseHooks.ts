// The main window's three folder services: the browse session (restore the last folder once,
// then remember every change), the folder drop, and the live refresh every 5 seconds.

import { useEffect } from "react";
import type { StoreApi } from "zustand/vanilla";
import { findDroppedDirectory, refreshDirectory } from "../../api/commands";
import { followSubscription } from "../../lib/hostEvents";
import { onWindowDrop } from "../../lib/windowEvents";
import { browseSessionOf, readBrowseSession, writeBrowseSession } from "../../stores/browseSession";
import { mainStore, type MainStore } from "../../stores/mainStore";
import { progressStore, type ProgressStore } from "../../stores/progressStore";
import { browseTo as windowBrowseTo, toListing, type BrowseTo } from "./browseController";

export const LIVE_REFRESH_MS = 5000;

interface Stores {
  main?: StoreApi<MainStore>;
  progress?: StoreApi<ProgressStore>;
}

const SESSION_FIELDS = ["currentDir", "includeSubfolders", "sortKey", "sortDirection", "currentIndex", "paths"] as const;

/** Reopens the stored folder with its sort settings and image, then keeps the record current. */
export function startBrowseSession(options: Stores & { browseTo?: BrowseTo } = {}): () => void {
  const main = options.main ?? mainStore;
  const browse = options.browseTo ?? windowBrowseTo;
  let restoring = false;
  let last = main.getState();

  const unsubscribe = main.subscribe((s) => {
    const changed = SESSION_FIELDS.some((field) => s[field] !== last[field]);
    last = s;
    if (!changed || restoring) return;
    writeBrowseSession(browseSessionOf(s));
  });

  const session = readBrowseSession();
  if (session.currentDir !== null && main.getState().currentDir === null) {
    restoring = true;
    void browse(session.currentDir, session.sortKey, session.sortDirection, session.includeSubfolders).finally(() => {
      const s = main.getState();
      if (s.currentDir === session.currentDir && session.currentPath !== null) {
        const index = s.paths.indexOf(session.currentPath);
        if (index >= 0) s.setCurrentIndex(index);
      }
      restoring = false;
    });
  }
  return unsubscribe;
}

export interface FolderDropOptions extends Stores {
  browseTo?: BrowseTo;
  find?: (paths: string[]) => Promise<string | null>;
  listenDrop?: typeof onWindowDrop;
}

/** Opens a folder dropped on the window, unless a newer drop or a scan came first. */
export function startFolderDrop(options: FolderDropOptions = {}): () => void {
  const progress = options.progress ?? progressStore;
  const browse = options.browseTo ?? windowBrowseTo;
  const find = options.find ?? findDroppedDirectory;
  const listenDrop = options.listenDrop ?? onWindowDrop;
  let stopped = false;
  let dropNumber = 0;

  const stopFollowing = followSubscription(
    listenDrop,
    (paths: string[]) => {
      const number = ++dropNumber;
      const sequence = progress.getState().sequence;
      find(paths)
        .then((dir) => {
          if (stopped || number !== dropNumber || progress.getState().sequence !== sequence) return;
          if (dir !== null) void browse(dir);
        })
        .catch((error: unknown) => console.error("フォルダのドロップ処理に失敗しました:", error));
    },
    "フォルダのドロップ受付に失敗しました:",
  );
  return () => {
    stopped = true;
    stopFollowing();
  };
}

export interface LiveRefreshOptions extends Stores {
  refresh?: typeof refreshDirectory;
}

/** Polls the shown folder every 5 seconds and shows its new listing when it changed. */
export function startLiveRefresh(options: LiveRefreshOptions = {}): () => void {
  const main = options.main ?? mainStore;
  const progress = options.progress ?? progressStore;
  const refresh = options.refresh ?? refreshDirectory;
  let stopped = false;
  let running = false;
  let timer: ReturnType<typeof setInterval> | null = null;
  let timerKey: string | null = null;

  const tick = async () => {
    const s = main.getState();
    const p = progress.getState();
    if (running || p.scan !== null || s.browseFingerprint === "" || s.currentDir === null) return;
    const { currentDir, browseFingerprint, sortKey, sortDirection, includeSubfolders } = s;
    const sequence = p.sequence;
    running = true;
    try {
      const answer = await refresh(currentDir, sortKey, sortDirection, includeSubfolders, browseFingerprint);
      const now = main.getState();
      if (
        answer === null ||
        stopped ||
        progress.getState().sequence !== sequence ||
        now.currentDir !== currentDir ||
        now.browseFingerprint !== browseFingerprint ||
        now.sortKey !== sortKey ||
        now.sortDirection !== sortDirection ||
        now.includeSubfolders !== includeSubfolders
      ) {
        return;
      }
      now.refreshBrowse(toListing(answer));
    } catch {
      // the next tick tries again
    } finally {
      running = false;
    }
  };

  const restart = () => {
    const s = main.getState();
    const key = JSON.stringify([s.currentDir, s.sortKey, s.sortDirection, s.includeSubfolders]);
    if (key === timerKey) return;
    timerKey = key;
    if (timer !== null) clearInterval(timer);
    timer = s.currentDir !== null ? setInterval(() => void tick(), LIVE_REFRESH_MS) : null;
  };

  const unsubscribe = main.subscribe(restart);
  restart();
  return () => {
    stopped = true;
    unsubscribe();
    if (timer !== null) clearInterval(timer);
  };
}

export function useBrowseSession(): void {
  useEffect(() => startBrowseSession(), []);
}

export function useFolderDrop(): void {
  useEffect(() => startFolderDrop(), []);
}

export function useLiveRefresh(): void {
  useEffect(() => startLiveRefresh(), []);
}
