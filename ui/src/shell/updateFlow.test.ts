import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DownloadEvent } from "@platform";
import type { SyncChannel, SyncMessage } from "../sync/messages";
import {
  createUpdateController,
  INVALID_VERSION,
  UPDATE_RECORD_KEY,
  type FoundUpdate,
  type UpdateControllerDeps,
  type UpdateState,
} from "./updateController";
import { isUpdateLocked, setUpdateLock } from "./updateLock";
import { prepareForUpdate, READY_TIMEOUT_TEXT, waitForUpdateReady, type PreparationDeps } from "./updatePreparation";
import { UPDATE_SETTINGS_KEY } from "./updateSettings";

const HOUR = 3_600_000;
const NOW = 1_800_000_000_000;

interface FakeUpdate extends FoundUpdate {
  closed: number;
  installed: number;
}

function release(version: string, options: { installError?: string; events?: DownloadEvent[] } = {}): FakeUpdate {
  const update: FakeUpdate = {
    version,
    closed: 0,
    installed: 0,
    async download(onEvent) {
      for (const event of options.events ?? [
        { event: "Started", data: { contentLength: 30 } },
        { event: "Progress", data: { chunkLength: 10 } },
        { event: "Progress", data: { chunkLength: 20 } },
        { event: "Finished", data: {} },
      ] as DownloadEvent[])
        onEvent(event);
    },
    async install() {
      if (options.installError) throw options.installError;
      update.installed += 1;
    },
    async close() {
      update.closed += 1;
    },
  };
  return update;
}

function setup(found: FakeUpdate | null, overrides: Partial<UpdateControllerDeps> = {}) {
  const log = { checks: 0, relaunches: 0, sleeps: 0, cleanups: 0 };
  const states: UpdateState[] = [];
  const controller = createUpdateController({
    now: () => NOW,
    check: async () => {
      log.checks += 1;
      return found;
    },
    relaunch: async () => {
      log.relaunches += 1;
    },
    prepare: async () => async () => {
      log.cleanups += 1;
    },
    sleep: async () => {
      log.sleeps += 1;
    },
    ...overrides,
  });
  controller.subscribe(() => states.push(controller.getState()));
  return { controller, log, states };
}

const storeSettings = (notifications: boolean, autoUpdate: boolean) =>
  localStorage.setItem(UPDATE_SETTINGS_KEY, JSON.stringify({ notifications, autoUpdate }));
const storeRecord = (record: object) => localStorage.setItem(UPDATE_RECORD_KEY, JSON.stringify(record));

beforeEach(() => localStorage.clear());
afterEach(() => {
  setUpdateLock(false);
  vi.useRealTimers();
});

describe("update checks", () => {
  it("skips automatic checks with both settings off, and within a day of the last one", async () => {
    storeSettings(false, false);
    const off = setup(release("0.4.0"));
    await off.controller.checkForUpdates("auto");
    expect(off.log.checks).toBe(0);
    expect(localStorage.getItem(UPDATE_RECORD_KEY)).toBeNull();
    await off.controller.checkForUpdates("manual");
    expect(off.controller.getState()).toEqual({ phase: "available", version: "0.4.0", manual: true });

    localStorage.clear();
    storeRecord({ lastCheck: NOW - 23 * HOUR });
    const recent = setup(null);
    await recent.controller.checkForUpdates("auto");
    expect(recent.log.checks).toBe(0);
    await recent.controller.checkForUpdates("manual");
    expect(recent.states.map((s) => s.phase)).toEqual(["checking", "current"]);

    storeRecord({ lastCheck: NOW - 25 * HOUR });
    const due = setup(null);
    await due.controller.checkForUpdates("auto");
    expect(due.log.checks).toBe(1);
    expect(due.controller.getState().phase).toBe("idle");
    expect(JSON.parse(localStorage.getItem(UPDATE_RECORD_KEY)!).lastCheck).toBe(NOW);
  });

  it("stays silent for a version postponed less than a day ago", async () => {
    const cases: [object, string, string][] = [
      [{ deferredVersion: "0.4.0", deferredAt: NOW - HOUR }, "0.4.0", "idle"],
      [{ deferredVersion: "0.4.0", deferredAt: NOW - HOUR }, "0.4.1", "available"],
      [{ deferredVersion: "0.4.0", deferredAt: NOW - 25 * HOUR }, "0.4.0", "available"],
    ];
    for (const [record, version, phase] of cases) {
      localStorage.clear();
      storeRecord(record);
      const found = release(version);
      const { controller } = setup(found);
      await controller.checkForUpdates("auto");
      expect(controller.getState().phase, `${JSON.stringify(record)} ${version}`).toBe(phase);
      if (phase === "idle") expect(found.closed).toBe(1);
    }
  });

  it("refuses a version of two numbers: an error for a manual check, silence for an automatic one", async () => {
    const manualUpdate = release("1.2");
    const manual = setup(manualUpdate);
    await manual.controller.checkForUpdates("manual");
    expect(manual.controller.getState()).toEqual({ phase: "error", error: INVALID_VERSION, manual: true });
    expect(manualUpdate.closed).toBe(1);
    await manual.controller.downloadUpdate();
    expect(manual.controller.getState().phase).toBe("error");

    const auto = setup(release("1.2"));
    await auto.controller.checkForUpdates("auto");
    expect(auto.controller.getState().phase).toBe("idle");
  });

  it("downloads by itself when automatic updates are on", async () => {
    storeSettings(false, true);
    const found = release("0.4.0");
    const { controller, log } = setup(found);
    await controller.checkForUpdates("auto");
    expect(found.installed).toBe(1);
    expect(log.relaunches).toBe(1);
    expect(controller.getState()).toEqual({ phase: "restart-required", version: "0.4.0" });
  });
});

describe("download and install", () => {
  it("reports progress, waits while the back end is busy, installs and restarts", async () => {
    let busyAnswers = 2;
    const found = release("0.4.0");
    const cleanups: string[] = [];
    const { controller, log, states } = setup(found, {
      prepare: async () => {
        if (busyAnswers-- > 0) return null;
        return async () => void cleanups.push("cleanup");
      },
    });
    await controller.checkForUpdates("manual");
    await controller.downloadUpdate();
    expect(states.filter((s) => s.phase === "downloading")).toEqual([
      { phase: "downloading", version: "0.4.0", received: 0, total: null },
      { phase: "downloading", version: "0.4.0", received: 0, total: 30 },
      { phase: "downloading", version: "0.4.0", received: 10, total: 30 },
      { phase: "downloading", version: "0.4.0", received: 30, total: 30 },
      { phase: "downloading", version: "0.4.0", received: 30, total: 30 },
    ]);
    expect(states.slice(-4).map((s) => s.phase)).toEqual(["waiting", "preparing", "installing", "restart-required"]);
    expect(log.sleeps).toBe(2);
    expect(found.installed).toBe(1);
    expect(log.relaunches).toBe(1);
    expect(cleanups).toEqual(["cleanup"]);
    expect(found.closed).toBe(1);
    await controller.checkForUpdates("manual");
    expect(log.checks).toBe(1);
  });

  it("stops retrying when the user postpones while waiting", async () => {
    const found = release("0.4.0");
    let controllerRef: ReturnType<typeof setup>["controller"] | null = null;
    let attempts = 0;
    const { controller } = setup(found, {
      prepare: async () => {
        attempts += 1;
        return null;
      },
      sleep: async () => {
        controllerRef!.deferUpdate();
      },
    });
    controllerRef = controller;
    await controller.checkForUpdates("manual");
    await controller.downloadUpdate();
    expect(controller.getState().phase).toBe("idle");
    expect(found.installed).toBe(0);
    expect(found.closed).toBe(1);
    expect(attempts).toBe(1);
    expect(JSON.parse(localStorage.getItem(UPDATE_RECORD_KEY)!)).toMatchObject({ deferredVersion: "0.4.0", deferredAt: NOW });
  });

  it("shows a failed install with its text, cleans up and lets go of the update", async () => {
    const found = release("0.4.0", { installError: "invalid updater binary format" });
    const { controller, log } = setup(found);
    await controller.checkForUpdates("manual");
    await controller.downloadUpdate();
    expect(controller.getState()).toEqual({ phase: "error", version: "0.4.0", error: "invalid updater binary format" });
    expect(log.cleanups).toBe(1);
    expect(log.relaunches).toBe(0);
    expect(found.closed).toBe(1);
    await controller.downloadUpdate();
    expect(controller.getState().phase).toBe("error");
  });

  it("ignores postponing while downloading or installed", async () => {
    const { controller } = setup(release("0.4.0"));
    await controller.checkForUpdates("manual");
    await controller.downloadUpdate();
    controller.deferUpdate();
    expect(controller.getState().phase).toBe("restart-required");
    expect(localStorage.getItem(UPDATE_RECORD_KEY)).toBeNull();
  });
});

/** Two ends of an in-process channel pair, so a test can stand in for the other windows. */
function channelPair(): [SyncChannel & { closed: boolean }, SyncChannel] {
  const a = { onmessage: null, closed: false, close() { a.closed = true; } } as unknown as SyncChannel & { closed: boolean };
  const b = { onmessage: null, close() {} } as unknown as SyncChannel;
  const deliver = (to: SyncChannel, data: SyncMessage) => queueMicrotask(() => to.onmessage?.({ data } as MessageEvent<SyncMessage>));
  a.postMessage = (data) => deliver(b, data);
  b.postMessage = (data) => deliver(a, data);
  return [a, b];
}

function answerAs(peer: SyncChannel, windows: string[], id = "id-1") {
  peer.onmessage = (event) => {
    if (event.data.type !== "UPDATE_PREPARE") return;
    peer.postMessage({ type: "UPDATE_READY", id: "other", window: "main" });
    for (const window of windows) peer.postMessage({ type: "UPDATE_READY", id, window });
  };
}

describe("update preparation", () => {
  it("waits for every listed window, and fails after 5 seconds without them", async () => {
    const [mine, peer] = channelPair();
    answerAs(peer, ["main", "contact-sheet"]);
    await waitForUpdateReady(mine, ["main", "contact-sheet"], "id-1");
    await waitForUpdateReady(mine, [], "id-1");

    vi.useFakeTimers();
    const [slow, quiet] = channelPair();
    answerAs(quiet, ["main"]);
    const waiting = waitForUpdateReady(slow, ["main", "compare"], "id-1");
    const outcome = expect(waiting).rejects.toBe(READY_TIMEOUT_TEXT);
    await vi.advanceTimersByTimeAsync(5000);
    await outcome;
  });

  function preparation(overrides: Partial<PreparationDeps> = {}) {
    const [mine, peer] = channelPair();
    const calls: string[] = [];
    const deps: PreparationDeps = {
      tryBegin: async () => ["main", "contact-sheet", "manual"],
      cancel: async () => void calls.push("cancel"),
      seal: async (windows) => void calls.push(`seal:${windows.join(",")}`),
      flushFocus: async () => void calls.push("flushFocus"),
      flushEdits: async () => void calls.push("flushEdits"),
      openChannel: () => mine,
      newId: () => "id-1",
      storeSession: () => void calls.push("session"),
      ...overrides,
    };
    answerAs(peer, ["main", "contact-sheet"]);
    return { deps, calls, mine };
  }

  it("flushes, stores the session and seals with every window, the manual one included", async () => {
    const { deps, calls, mine } = preparation();
    const cleanup = await prepareForUpdate(deps);
    expect(calls).toEqual(["flushEdits", "flushFocus", "session", "seal:main,contact-sheet,manual"]);
    expect(mine.closed).toBe(true);
    setUpdateLock(true);
    await cleanup!();
    expect(calls.at(-1)).toBe("cancel");
    expect(isUpdateLocked()).toBe(false);
  });

  it("answers a busy back end with nothing and passes other refusals on", async () => {
    expect(await prepareForUpdate(preparation({ tryBegin: async () => Promise.reject("UPDATE_BUSY") }).deps)).toBeNull();
    await expect(prepareForUpdate(preparation({ tryBegin: async () => Promise.reject("main window only") }).deps)).rejects.toBe(
      "main window only",
    );
  });

  it("cancels and unlocks when a step after the handshake fails", async () => {
    const { deps, calls, mine } = preparation({ flushEdits: async () => Promise.reject("サイドカーを保存できません") });
    setUpdateLock(true);
    await expect(prepareForUpdate(deps)).rejects.toBe("サイドカーを保存できません");
    expect(calls).toEqual(["cancel"]);
    expect(isUpdateLocked()).toBe(false);
    expect(mine.closed).toBe(true);
  });
});
