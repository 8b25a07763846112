// The progress store of a window: the running folder scan, metadata loading, focus
// evaluation, similarity grouping and model download.

import { useStore } from "zustand";
import { createStore, type StoreApi } from "zustand/vanilla";

export type ScanStage = "scan" | "metadata" | "takenAt" | "sort";

export interface ScanState {
  id: number;
  dir: string;
  stage: ScanStage;
  completed: number;
  total: number | null;
  displayReady?: boolean;
}

export interface TaskProgress {
  completed: number;
  total: number | null;
}

export interface ProgressState {
  sequence: number;
  scan: ScanState | null;
  error: string | null;
  metadata: TaskProgress | null;
  focus: TaskProgress | null;
  focusRequested: boolean;
  grouping: boolean;
  groupingPercent: number;
  modelDownloadPercent: number | null;
}

export interface ProgressActions {
  beginScan(dir: string): number;
  updateScan(id: number, patch: Partial<Omit<ScanState, "id">>): void;
  markScanDisplayReady(id: number): void;
  finishScan(id: number, error?: string | null): void;
  setMetadataProgress(progress: TaskProgress | null): void;
  setFocusProgress(progress: TaskProgress | null): void;
  startFocusEvaluation(): void;
  stopFocusEvaluation(): void;
  setGrouping(on: boolean): void;
  setGroupingPercent(percent: number): void;
  setModelDownloadPercent(percent: number | null): void;
  syncScan(scan: ScanState | null, error: string | null): void;
  syncFocus(requested: boolean, progress: TaskProgress | null): void;
}

export type ProgressStore = ProgressState & ProgressActions;

export function initialProgressState(): ProgressState {
  return {
    sequence: 0,
    scan: null,
    error: null,
    metadata: null,
    focus: null,
    focusRequested: false,
    grouping: false,
    groupingPercent: 0,
    modelDownloadPercent: null,
  };
}

export function createProgressStore(): StoreApi<ProgressStore> {
  return createStore<ProgressStore>()((set, get) => ({
    ...initialProgressState(),

    beginScan: (dir) => {
      const id = get().sequence + 1;
      set({
        sequence: id,
        error: null,
        scan: { id, dir, stage: "scan", completed: 0, total: null },
        focusRequested: false,
        focus: null,
      });
      return id;
    },
    updateScan: (id, patch) => {
      const { scan } = get();
      if (scan?.id === id) set({ scan: { ...scan, ...patch, id } });
    },
    markScanDisplayReady: (id) => {
      const { scan } = get();
      if (scan?.id === id && !scan.displayReady) set({ scan: { ...scan, displayReady: true } });
    },
    finishScan: (id, error = null) => {
      if (get().scan?.id === id) set({ scan: null, error: error ?? null });
    },
    setMetadataProgress: (metadata) => set({ metadata }),
    setFocusProgress: (focus) => set({ focus }),
    startFocusEvaluation: () => {
      const s = get();
      if (!s.scan && !s.focusRequested) set({ focusRequested: true });
    },
    stopFocusEvaluation: () => {
      const s = get();
      if (s.focusRequested || s.focus) set({ focusRequested: false, focus: null });
    },
    setGrouping: (grouping) => set({ grouping, groupingPercent: 0 }),
    setGroupingPercent: (groupingPercent) => {
      if (get().grouping) set({ groupingPercent });
    },
    setModelDownloadPercent: (modelDownloadPercent) => set({ modelDownloadPercent }),
    syncScan: (scan, error) => set({ scan, error }),
    syncFocus: (focusRequested, focus) => set({ focusRequested, focus }),
  }));
}

/** This window's progress store. */
export const progressStore = createProgressStore();

export function useProgressStore<T>(selector: (state: ProgressStore) => T): T {
  return useStore(progressStore, selector);
}
