// The main window's update controller: checks for a newer release, tells the user, downloads
// it when asked (or by itself with automatic updates on), and installs it only after every
// window handed over its edits and the back end sealed writes; then restarts the program.

import type { DownloadEvent } from "@platform";
import { isPlainObject, readStoredJson, writeStored } from "../lib/storage";
import { readUpdateSettings } from "./updateSettings";
import { errorText } from "../lib/errorText";

export const UPDATE_RECORD_KEY = "quorvel:updates";
export const CHECK_TIMEOUT_MS = 15_000;
export const PREPARATION_RETRY_MS = 1000;
const DAY_MS = 86_400_000;

export const INVALID_VERSION = "公開版のバージョンが不正です";
// How the back end's refusal to replace a copy that a package installed begins.
const PACKAGED_COPY_REFUSAL = "this copy of the program belongs to an installed package";

/** Whether a failure is the refusal to update a package's copy, which its package manager updates. */
export function isPackagedCopyRefusal(error: string | undefined): boolean {
  return error?.startsWith(PACKAGED_COPY_REFUSAL) ?? false;
}

export type UpdatePhase =
  | "idle"
  | "checking"
  | "current"
  | "available"
  | "downloading"
  | "waiting"
  | "preparing"
  | "installing"
  | "restart-required"
  | "error";

export interface UpdateState {
  phase: UpdatePhase;
  version?: string;
  manual?: boolean;
  received?: number;
  total?: number | null;
  error?: string;
}

export interface UpdateRecord {
  lastCheck?: number;
  deferredVersion?: string;
  deferredAt?: number;
}

/** The release a check found, as the shell's updater holds it. */
export interface FoundUpdate {
  version: string;
  download(onEvent: (event: DownloadEvent) => void): Promise<void>;
  install(): Promise<void>;
  close(): Promise<void>;
}

/** The clean-up of a begun preparation. */
export type PreparationCleanup = () => Promise<void>;

export interface UpdateControllerDeps {
  now: () => number;
  check: (timeoutMs: number) => Promise<FoundUpdate | null>;
  relaunch: () => Promise<void>;
  /** Begins and completes the preparation; null while the back end is busy. */
  prepare: () => Promise<PreparationCleanup | null>;
  sleep: (ms: number) => Promise<void>;
}

export interface UpdateController {
  checkForUpdates(kind: "auto" | "manual"): Promise<void>;
  downloadUpdate(): Promise<void>;
  deferUpdate(): void;
  syncSettings(): void;
  getState(): UpdateState;
  subscribe(listener: () => void): () => void;
}

const VERSION = /^\d+\.\d+\.\d+$/;

export function isRecent(time: unknown, now: number): boolean {
  return typeof time === "number" && Number.isFinite(time) && time <= now && now - time < DAY_MS;
}

export function readUpdateRecord(): UpdateRecord {
  const stored = readStoredJson(UPDATE_RECORD_KEY);
  return isPlainObject(stored) ? (stored as UpdateRecord) : {};
}

function writeUpdateRecord(record: UpdateRecord): void {
  writeStored(UPDATE_RECORD_KEY, JSON.stringify(record));
}

export function createUpdateController(deps: UpdateControllerDeps): UpdateController {
  let state: UpdateState = { phase: "idle" };
  let update: FoundUpdate | null = null;
  let busy = false;
  let deferred = false;
  let automatic = false;
  const listeners = new Set<() => void>();

  const setState = (next: UpdateState) => {
    state = next;
    for (const listener of [...listeners]) listener();
  };

  const release = async () => {
    const held = update;
    update = null;
    if (held) await held.close().catch(() => {});
  };

  const controller: UpdateController = {
    async checkForUpdates(kind) {
      if (busy || state.phase === "restart-required") return;
      const record = readUpdateRecord();
      const settings = readUpdateSettings();
      if (kind === "auto" && ((!settings.notifications && !settings.autoUpdate) || isRecent(record.lastCheck, deps.now())))
        return;

      busy = true;
      automatic = kind === "auto";
      if (kind === "auto") writeUpdateRecord({ ...record, lastCheck: deps.now() });
      else setState({ phase: "checking", manual: true });

      let download = false;
      try {
        await release();
        const found = await deps.check(CHECK_TIMEOUT_MS);
        if (found) {
          update = found;
          if (!VERSION.test(found.version)) throw INVALID_VERSION;
          const now = readUpdateSettings();
          const latest = readUpdateRecord();
          const postponed = found.version === latest.deferredVersion && isRecent(latest.deferredAt, deps.now());
          if (kind === "auto" && ((!now.notifications && !now.autoUpdate) || postponed)) {
            await release();
            setState({ phase: "idle" });
          } else {
            setState({ phase: "available", version: found.version, manual: kind === "manual" });
            download = kind === "auto" && now.autoUpdate;
          }
        } else {
          setState(kind === "manual" ? { phase: "current", manual: true } : { phase: "idle" });
        }
      } catch (error) {
        await release();
        setState(kind === "manual" ? { phase: "error", error: errorText(error), manual: true } : { phase: "idle" });
      } finally {
        busy = false;
      }
      if (download) await controller.downloadUpdate();
    },

    async downloadUpdate() {
      const held = update;
      if (busy || !held || (state.phase !== "available" && state.phase !== "error")) return;
      busy = true;
      deferred = false;
      const version = held.version;
      let cleanup: PreparationCleanup | null = null;
      let installed = false;
      try {
        let received = 0;
        let total: number | null = null;
        setState({ phase: "downloading", version, received, total });
        await held.download((event) => {
          if (event.event === "Started") total = event.data.contentLength ?? null;
          else if (event.event === "Progress") received += event.data.chunkLength;
          setState({ phase: "downloading", version, received, total });
        });
        setState({ phase: "waiting", version });
        while (!deferred) {
          cleanup = await deps.prepare();
          if (cleanup) break;
          await deps.sleep(PREPARATION_RETRY_MS);
        }
        if (!cleanup) return;
        setState({ phase: "preparing", version });
        setState({ phase: "installing", version });
        await held.install();
        installed = true;
        setState({ phase: "restart-required", version });
        await deps.relaunch();
      } catch (error) {
        setState({ phase: installed ? "restart-required" : "error", version, error: errorText(error) });
      } finally {
        if (cleanup) await cleanup().catch(() => {});
        if (update === held) await release();
        else await held.close().catch(() => {});
        busy = false;
      }
    },

    deferUpdate() {
      const { phase } = state;
      if (phase === "preparing" || phase === "installing" || phase === "downloading" || phase === "restart-required")
        return;
      if (state.version) writeUpdateRecord({ ...readUpdateRecord(), deferredVersion: state.version, deferredAt: deps.now() });
      deferred = true;
      if (!busy) void release();
      setState({ phase: "idle" });
    },

    syncSettings() {
      if (state.phase === "available" && automatic) {
        const settings = readUpdateSettings();
        if (settings.autoUpdate) void controller.downloadUpdate();
        else if (!settings.notifications) {
          void release();
          setState({ phase: "idle" });
        }
      } else if (state.phase === "idle") {
        void controller.checkForUpdates("auto");
      }
    },

    getState: () => state,

    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
  return controller;
}
