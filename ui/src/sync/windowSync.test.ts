import { afterEach, describe, expect, it, vi } from "vitest";
import { setUpdateLock } from "../shell/updateLock";
import { fileRevision } from "../stores/fileRevisions";
import { createMainStore, type Listing } from "../stores/mainStore";
import { emptyMeta } from "../stores/meta";
import { createProgressStore } from "../stores/progressStore";
import type { SyncChannel, SyncMessage, SyncRole } from "./messages";
import { startWindowSync, waitForPendingMetaPatches, type BrowseTo } from "./windowSync";
import { deferred, passTurns } from "../test/support";

/** In-process stand-in for the broadcast channel: delivers a copy to every other open member, in order. */
function createHub() {
  const members = new Set<SyncChannel>();
  const log: { from: string; message: SyncMessage }[] = [];
  const open = (name: string): SyncChannel => {
    const channel: SyncChannel = {
      onmessage: null,
      postMessage(message) {
        log.push({ from: name, message });
        for (const other of members) {
          if (other === channel) continue;
          const data = structuredClone(message);
          setTimeout(() => other.onmessage?.({ data } as MessageEvent<SyncMessage>), 0);
        }
      },
      close() {
        members.delete(channel);
      },
    };
    members.add(channel);
    return channel;
  };
  const sent = (from: string, type?: SyncMessage["type"]) =>
    log.filter((entry) => entry.from === from && (!type || entry.message.type === type)).map((entry) => entry.message);
  return { open, log, sent };
}

const settle = () => passTurns(20);

const PATHS = ["/p/a.jpg", "/p/b.jpg", "/p/c.jpg", "/p/d.jpg"];
const [A, B, C, D] = PATHS;
const listing = (paths = PATHS, fingerprint = "fp1"): Listing => ({ dir: "/p", parent: "/", subdirs: ["/p/sub"], paths, fingerprint });

const stops: (() => void)[] = [];
afterEach(() => {
  while (stops.length) stops.pop()!();
  setUpdateLock(false);
});

function startWindow(
  hub: ReturnType<typeof createHub>,
  role: SyncRole,
  options: { browseTo?: BrowseTo; loadRecord?: (path: string) => Promise<unknown> } = {},
) {
  const main = createMainStore();
  const progress = createProgressStore();
  stops.push(startWindowSync({ role, channel: hub.open(role), main, progress, ...options }));
  return { main, progress };
}

/** A main window showing a folder with groups, a checked image and a running scan, and a contact sheet following it. */
async function mainWithSheet(options: { browseTo?: BrowseTo; loadRecord?: (path: string) => Promise<unknown> } = {}) {
  const hub = createHub();
  const main = startWindow(hub, "main", options);
  main.main.getState().setBrowse(listing());
  main.main.getState().hydrateMetaBatch({ [A]: { ...emptyMeta(), rating: 2 }, [B]: emptyMeta(), [C]: emptyMeta() });
  main.main.getState().applySimilarGroups([[C, A]]);
  main.main.getState().toggleChecked(B);
  main.main.getState().setCurrentIndex(3);
  main.main.getState().setFocusWarnings({ [A]: true });
  const scan = main.progress.getState().beginScan("/p");
  main.progress.getState().updateScan(scan, { stage: "metadata", completed: 4, total: 10 });
  await settle();
  const sheet = startWindow(hub, "contact-sheet");
  await settle();
  return { hub, main, sheet };
}

describe("window synchronisation", () => {
  it("mirrors the main window's listing into a newly opened contact sheet without echoes", async () => {
    const { hub, main, sheet } = await mainWithSheet();
    const m = main.main.getState();
    const s = sheet.main.getState();
    expect(s.paths).toEqual([C, A, B, D]);
    expect(s.paths).toEqual(m.paths);
    expect([s.currentDir, s.parentDir, s.subdirs, s.browseFingerprint]).toEqual(["/p", "/", ["/p/sub"], "fp1"]);
    expect(s.currentIndex).toBe(m.currentIndex);
    expect([...s.checkedPaths]).toEqual([B]);
    expect(Object.fromEntries(s.similarGroupByPath)).toEqual({ [C]: 0, [A]: 0 });
    expect(Object.fromEntries(s.focusWarningByPath)).toEqual({ [A]: true });
    expect(sheet.progress.getState().scan).toEqual(main.progress.getState().scan);
    expect(hub.sent("contact-sheet").map((m) => m.type)).toEqual(["REQUEST_STATE"]);

    // Loading records in the main window is no mark change.
    main.main.getState().hydrateMeta(D, { ...emptyMeta(), rating: 5 });
    main.main.getState().setCurrentIndex(0);
    await settle();
    expect(sheet.main.getState().currentIndex).toBe(0);
    expect(hub.sent("main", "SET_META_PATCH")).toEqual([]);
    expect(hub.sent("contact-sheet").map((m) => m.type)).toEqual(["REQUEST_STATE"]);
  });

  it("hands a rating from the contact sheet to the main window, which applies it and sends nothing back", async () => {
    const { hub, main, sheet } = await mainWithSheet();
    sheet.main.getState().hydrateMeta(A, { ...emptyMeta(), rating: 2 });
    await settle();
    sheet.main.getState().setRating(A, 4);
    await settle();
    expect(main.main.getState().metaByPath.get(A)?.rating).toBe(4);
    expect(main.main.getState().undoStack).toHaveLength(1);
    expect(hub.sent("main", "SET_META_PATCH")).toEqual([]);
    expect(hub.sent("contact-sheet", "SET_META_PATCH")).toHaveLength(1);
  });

  it("makes the main window forget the edits a contact sheet overwrote into the file, marks kept", async () => {
    const { hub, main } = await mainWithSheet();
    const turned = { ...emptyMeta(), rating: 2, transform: { ...emptyMeta().transform, orientationRotation: 90 } };
    main.main.getState().applyBatchMeta(new Map([[A, turned]]));
    const revision = fileRevision(A);
    hub.open("other").postMessage({ type: "IMAGE_OVERWRITTEN", path: A, from: "main" });
    await settle();
    expect(main.main.getState().metaByPath.get(A)?.transform.orientationRotation).toBe(90);  // its own news
    hub.open("other").postMessage({ type: "IMAGE_OVERWRITTEN", path: A, from: "contact-sheet" });
    await settle();
    expect(main.main.getState().metaByPath.get(A)).toEqual({ ...emptyMeta(), rating: 2 });
    expect(fileRevision(A)).toBeGreaterThan(revision);
  });

  it("sends a change back to a value received earlier", async () => {
    const { main, sheet } = await mainWithSheet();
    sheet.main.getState().hydrateMeta(A, { ...emptyMeta(), rating: 2 });
    await settle();
    const rating = (store: typeof main.main) => store.getState().metaByPath.get(A)?.rating;

    main.main.getState().setRating(A, 3);
    await settle();
    expect(rating(sheet.main)).toBe(3);
    sheet.main.getState().setRating(A, 0);
    await settle();
    sheet.main.getState().setRating(A, 3);
    await settle();
    expect(rating(main.main)).toBe(3);

    main.main.getState().toggleChecked(D);
    await settle();
    sheet.main.getState().toggleChecked(D);
    await settle();
    expect(main.main.getState().checkedPaths.has(D)).toBe(false);
    sheet.main.getState().toggleChecked(D);
    await settle();
    expect(main.main.getState().checkedPaths.has(D)).toBe(true);

    main.main.getState().setCurrentIndex(1);
    await settle();
    sheet.main.getState().setCurrentIndex(2);
    await settle();
    sheet.main.getState().setCurrentIndex(1);
    await settle();
    expect(main.main.getState().currentIndex).toBe(1);
  });

  it("lists the folder again in the main window for a sort chosen in the contact sheet", async () => {
    const browseTo = vi.fn<BrowseTo>();
    const { hub, main, sheet } = await mainWithSheet({ browseTo });
    browseTo.mockImplementation((dir) => main.main.getState().refreshBrowse({ ...listing([D, C, B, A], "fp1"), dir }));
    sheet.main.getState().setSort("fileName", "desc");
    await settle();
    expect(browseTo).toHaveBeenCalledWith("/p", "fileName", "desc", false);
    expect(main.main.getState()).toMatchObject({ sortKey: "fileName", sortDirection: "desc" });
    expect(sheet.main.getState().paths).toEqual([D, C, B, A]);
    expect(sheet.main.getState()).toMatchObject({ sortKey: "fileName", sortDirection: "desc" });
    expect(hub.sent("contact-sheet", "SET_SORT")).toHaveLength(1);
  });

  it("loads an image's record before applying a patch for it, so its develop settings survive", async () => {
    const record = deferred<unknown>();
    const loadRecord = vi.fn(() => record.promise);
    const { hub, main, sheet } = await mainWithSheet({ loadRecord });
    sheet.main.getState().hydrateMeta(D, emptyMeta());
    await settle();
    sheet.main.getState().setRating(D, 5);
    await settle();
    sheet.main.getState().setLabel(D, "red");
    await settle();
    expect(main.main.getState().metaByPath.has(D)).toBe(false);
    expect(loadRecord).toHaveBeenCalledTimes(1);

    let flushed = false;
    const waiting = waitForPendingMetaPatches().then(() => (flushed = true));
    await settle();
    expect(flushed).toBe(false);
    record.resolve({ rating: 1, label: null, selectionStatus: "picked", develop: { exposure: 1.5 }, transform: { rotation: 2 }, version: 2 });
    await waiting;
    const meta = main.main.getState().metaByPath.get(D)!;
    expect(meta).toMatchObject({ rating: 5, label: "red", selectionStatus: "none" });
    expect(meta.develop.exposure).toBe(1.5);
    expect(meta.transform.rotation).toBe(2);
    await settle();
    expect(hub.sent("main", "SET_META_PATCH")).toEqual([]);
  });

  it("ignores a patch for an image outside the listing", async () => {
    const loadRecord = vi.fn(async () => null);
    const { hub, main } = await mainWithSheet({ loadRecord });
    hub.open("other").postMessage({ type: "SET_META_PATCH", path: "/q/x.jpg", rating: 5, label: null, selectionStatus: "none" });
    await settle();
    expect(main.main.getState().metaByPath.has("/q/x.jpg")).toBe(false);
    expect(main.main.getState().undoStack).toHaveLength(0);
    expect(loadRecord).not.toHaveBeenCalled();
  });

  it("follows the main window's focus warnings for its own folder only, sending changes alone", async () => {
    const { hub, main, sheet } = await mainWithSheet();
    hub.open("other").postMessage({ type: "SET_FOCUS_WARNINGS", dir: "/p", fingerprint: "old", warnings: { [B]: true }, replace: true });
    await settle();
    expect(Object.fromEntries(sheet.main.getState().focusWarningByPath)).toEqual({ [A]: true });
    main.main.getState().mergeFocusWarnings({ [B]: true });
    await settle();
    expect(hub.sent("main", "SET_FOCUS_WARNINGS").at(-1)).toMatchObject({ warnings: { [B]: true }, replace: false });
    expect(Object.fromEntries(sheet.main.getState().focusWarningByPath)).toEqual({ [A]: true, [B]: true });
  });

  it("lists the folder again in the main window when the contact sheet clears the groups", async () => {
    const browseTo = vi.fn<BrowseTo>();
    const { main, sheet } = await mainWithSheet({ browseTo });
    sheet.main.getState().clearSimilarGroups();
    await settle();
    expect(main.main.getState().similarGroupByPath.size).toBe(0);
    expect(browseTo).toHaveBeenCalledWith("/p");
  });

  it("asks the main window for focus evaluation and learns the outcome", async () => {
    const { hub, main, sheet } = await mainWithSheet();
    main.progress.getState().finishScan(main.progress.getState().scan!.id);
    await settle();
    sheet.progress.getState().startFocusEvaluation();
    await settle();
    expect(main.progress.getState().focusRequested).toBe(true);
    expect(sheet.progress.getState().focusRequested).toBe(true);
    expect(hub.sent("contact-sheet", "REQUEST_FOCUS_EVALUATION")).toEqual([
      { type: "REQUEST_FOCUS_EVALUATION", running: true, dir: "/p", fingerprint: "fp1" },
    ]);
  });

  it("locks input and answers the update preparation in every synced window", async () => {
    const { hub } = await mainWithSheet();
    hub.open("updater").postMessage({ type: "UPDATE_PREPARE", id: "u-1" });
    await settle();
    expect(document.documentElement.classList.contains("is-update-locked")).toBe(true);
    const ready = hub.log.filter((entry) => entry.message.type === "UPDATE_READY").map((entry) => entry.message);
    expect(ready).toEqual([
      { type: "UPDATE_READY", id: "u-1", window: "main" },
      { type: "UPDATE_READY", id: "u-1", window: "contact-sheet" },
    ]);
  });

  it("stays unsynced and silent while the main window has no folder", async () => {
    const hub = createHub();
    startWindow(hub, "main");
    const sheet = startWindow(hub, "compare");
    await settle();
    sheet.main.getState().setCurrentIndex(3);
    await settle();
    expect(hub.sent("main").map((m) => m.type)).toEqual(["SET_SCAN_PROGRESS", "SET_FOCUS_PROGRESS"]);
    expect(hub.sent("compare").map((m) => m.type)).toEqual(["REQUEST_STATE"]);
  });
});
