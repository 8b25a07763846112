import { beforeEach, describe, expect, it } from "vitest";
import { BROWSE_SESSION_KEY, readBrowseSession } from "./browseSession";
import { createMainStore, editTargets, initialMainState, visiblePaths} from "./mainStore";
import { defaultNikonDevelop, emptyMeta} from "./meta";
import { createProgressStore } from "./progressStore";
import { listing as folderListing, rated } from "../test/support";

const listing = (paths: string[], dir = "/photos", fingerprint = "fp1") => folderListing(paths, dir, fingerprint);

function storeWith(paths: string[]) {
  const store = createMainStore();
  store.getState().setBrowse(listing(paths));
  return store;
}

beforeEach(() => localStorage.clear());

describe("browse session", () => {
  it.each([
    [undefined, { currentDir: null, currentPath: null, includeSubfolders: false, sortKey: "takenAt", sortDirection: "asc" }],
    ["not json", { currentDir: null, currentPath: null, includeSubfolders: false, sortKey: "takenAt", sortDirection: "asc" }],
    [
      JSON.stringify({ currentDir: "/p", currentPath: "", includeSubfolders: "yes", sortKey: "size", sortDirection: "DESC" }),
      { currentDir: "/p", currentPath: null, includeSubfolders: false, sortKey: "takenAt", sortDirection: "asc" },
    ],
    [
      JSON.stringify({ currentDir: "/p", currentPath: "/p/a.jpg", includeSubfolders: true, sortKey: "modifiedAt", sortDirection: "desc" }),
      { currentDir: "/p", currentPath: "/p/a.jpg", includeSubfolders: true, sortKey: "modifiedAt", sortDirection: "desc" },
    ],
  ])("stored %s reads as %j", (stored, expected) => {
    if (stored !== undefined) localStorage.setItem(BROWSE_SESSION_KEY, stored);
    expect(readBrowseSession()).toEqual(expected);
    const initial = initialMainState();
    expect([initial.sortKey, initial.sortDirection, initial.includeSubfolders]).toEqual([
      expected.sortKey, expected.sortDirection, expected.includeSubfolders,
    ]);
  });
});

describe("listing and navigation", () => {
  it("clamps the current index and leaves crop mode only on a change", () => {
    const store = storeWith(["a", "b", "c"]);
    store.getState().setCropMode(true);
    store.getState().setCurrentIndex(0);
    expect(store.getState().cropMode).toBe(true);
    store.getState().setCurrentIndex(10);
    expect(store.getState()).toMatchObject({ currentIndex: 2, cropMode: false });
    const empty = storeWith([]);
    empty.getState().setCurrentIndex(5);
    expect(empty.getState().currentIndex).toBe(0);
  });

  it("steps within the visible images", () => {
    const store = storeWith(["a", "b", "c", "d"]);
    store.getState().hydrateMetaBatch({ a: rated(1), b: rated(3), c: rated(4), d: rated(5) });
    store.getState().setCurrentIndex(3);
    store.getState().step(1);
    expect(store.getState().currentIndex).toBe(3);
    store.getState().setCurrentIndex(0);
    store.getState().setFilterMinRating(3);
    expect(visiblePaths(store.getState())).toEqual(["b", "c", "d"]);
    store.getState().step(1);
    expect(store.getState().paths[store.getState().currentIndex]).toBe("c");
    store.getState().step(-5);
    expect(store.getState().paths[store.getState().currentIndex]).toBe("b");
  });

  it("hides images without a loaded meta while any filter is active", () => {
    const store = storeWith(["a", "b", "c"]);
    store.getState().hydrateMeta("a", rated(0, { label: "red" }));
    store.getState().hydrateMeta("b", rated(2, { label: "blue", selectionStatus: "picked" }));
    expect(visiblePaths(store.getState())).toEqual(["a", "b", "c"]);
    store.getState().toggleFilterLabel("red");
    store.getState().toggleFilterLabel("none");
    expect(visiblePaths(store.getState())).toEqual(["a"]);
    store.getState().clearFilter();
    store.getState().toggleFilterSelectionStatus("picked");
    store.getState().setFilterMinRating(2);
    expect(visiblePaths(store.getState())).toEqual(["b"]);
    store.getState().clearFilter();
    store.getState().setExifFilter("nikon", ["c"]);
    expect(visiblePaths(store.getState())).toEqual([]);
    store.getState().clearFilter();
    store.getState().setFocusWarnings({ a: true, b: false });
    store.getState().toggleFilterFocusWarning();
    expect(visiblePaths(store.getState())).toEqual(["a"]);
  });

  it("keeps the EXIF index when filters are cleared and drops everything of the old folder on setBrowse", () => {
    const store = storeWith(["a", "b"]);
    store.getState().setExifIndex({}, ["NIKON"]);
    store.getState().setExifFilter("x", ["a"]);
    store.getState().clearFilter();
    expect(store.getState()).toMatchObject({ exifQuery: "", exifSuggestions: ["NIKON"] });
    store.getState().setRating("a", 3);
    store.getState().toggleChecked("a");
    store.getState().setBrowse(listing(["x"], "/other"));
    const s = store.getState();
    expect([s.metaByPath.size, s.undoStack.length, s.checkedPaths.size, s.exifIndex, s.exifSuggestions]).toEqual([
      0, 0, 0, null, [],
    ]);
  });

  it("refreshes only the current folder, keeping the current image and the data of listed images", () => {
    const store = storeWith(["a", "b", "c"]);
    store.getState().hydrateMetaBatch({ a: rated(1), b: rated(2), c: rated(3) });
    store.getState().toggleChecked("a");
    store.getState().toggleChecked("c");
    store.getState().setCurrentIndex(2);
    store.getState().setFilterMinRating(1);
    store.getState().refreshBrowse(listing(["q"], "/elsewhere"));
    expect(store.getState().paths).toEqual(["a", "b", "c"]);

    store.getState().setCropMode(true);
    store.getState().refreshBrowse(listing(["c", "b", "d"], "/photos", "fp2"));
    const s = store.getState();
    expect(s.currentIndex).toBe(0);
    expect([...s.metaByPath.keys()]).toEqual(["b", "c"]);
    expect([...s.checkedPaths]).toEqual(["c"]);
    expect([s.cropMode, s.filterMinRating, s.browseFingerprint]).toEqual([false, 1, "fp2"]);

    store.getState().refreshBrowse(listing(["x"], "/photos", "fp3"));
    expect(store.getState().currentIndex).toBe(0);
  });

  it("clears the groups when sort or subfolder flag really change", () => {
    const store = storeWith(["a", "b"]);
    store.getState().applySimilarGroups([["a", "b"]]);
    store.getState().setSort("takenAt", "asc");
    expect(store.getState().similarGroupByPath.size).toBe(2);
    store.getState().setSort("fileName", "asc");
    expect(store.getState().similarGroupByPath.size).toBe(0);
    store.getState().applySimilarGroups([["a", "b"]]);
    store.getState().setIncludeSubfolders(true);
    expect(store.getState().similarGroupByPath.size).toBe(0);
  });
});

describe("marks, edits and undo", () => {
  it("records one undo entry per real change and keeps at most 50", () => {
    const store = storeWith(["a"]);
    store.getState().setRating("a", 2);
    store.getState().setRating("a", 2);
    expect(store.getState().undoStack).toHaveLength(1);
    for (let i = 0; i < 60; i++) store.getState().setRating("a", i % 2 === 0 ? 3 : 4);
    const { undoStack } = store.getState();
    expect(undoStack).toHaveLength(50);
    expect(undoStack[0][0].before.rating).toBe(4);
  });

  it("undoes and redoes every path of an entry at once", () => {
    const store = storeWith(["a", "b"]);
    store.getState().applyBatchMeta({ a: rated(5), b: rated(4) });
    store.getState().undo();
    expect([store.getState().metaByPath.get("a")?.rating, store.getState().metaByPath.get("b")?.rating]).toEqual([0, 0]);
    expect(store.getState().redoStack).toHaveLength(1);
    store.getState().redo();
    expect([store.getState().metaByPath.get("a")?.rating, store.getState().metaByPath.get("b")?.rating]).toEqual([5, 4]);
    store.getState().setLabel("a", "red");
    expect(store.getState().redoStack).toHaveLength(0);
    const before = store.getState();
    store.getState().redo();
    expect(store.getState()).toBe(before);
  });

  it("drops images that left the listing from both stacks and restores only listed images", () => {
    const store = storeWith(["a", "b", "c"]);
    store.getState().setRating("a", 1);
    store.getState().applyBatchMeta({ a: rated(2), b: rated(2) });
    store.getState().setRating("c", 5);
    store.getState().undo();
    store.getState().refreshBrowse(listing(["a", "c"]));
    const { undoStack, redoStack } = store.getState();
    expect(undoStack.map((entry) => entry.map((pair) => pair.path))).toEqual([["a"], ["a"]]);
    expect(redoStack.map((entry) => entry.map((pair) => pair.path))).toEqual([["c"]]);

    // Entries taken before the refresh that a later listing no longer holds come back for listed images only.
    store.getState().setRating("a", 4);
    store.getState().applyBatchMeta({ c: rated(1) });
    store.getState().refreshBrowse(listing(["a"]));
    expect(store.getState().undoStack.every((entry) => entry.every((pair) => pair.path === "a"))).toBe(true);
    store.getState().undo();
    expect([...store.getState().metaByPath.keys()]).toEqual(["a"]);
  });

  it("spreads a develop change to the checked images of the same kind only", () => {
    const store = storeWith(["/p/a.nef", "/p/b.NRW", "/p/c.jpg", "/p/d.jpg", "/p/e.nef"]);
    for (const path of ["/p/a.nef", "/p/b.NRW", "/p/c.jpg", "/p/d.jpg"]) store.getState().toggleChecked(path);
    store.getState().setDevelop("/p/c.jpg", { exposure: 1 });
    const exposure = (path: string) => store.getState().metaByPath.get(path)?.develop.exposure;
    expect(["/p/a.nef", "/p/b.NRW", "/p/c.jpg", "/p/d.jpg"].map(exposure)).toEqual([undefined, undefined, 1, 1]);
    expect(store.getState().undoStack.at(-1)!.map((pair) => pair.path)).toEqual(["/p/c.jpg", "/p/d.jpg"]);

    const nikon = { ...defaultNikonDevelop(), whiteBalance: 3 };
    store.getState().setDevelop("/p/a.nef", { nikon });
    const nikonOf = (path: string) => store.getState().metaByPath.get(path)?.develop.nikon;
    expect(nikonOf("/p/a.nef")).toEqual(nikon);
    expect(nikonOf("/p/b.NRW")).toEqual(nikon);
    expect(nikonOf("/p/c.jpg")).toBeUndefined();
    expect(nikonOf("/p/e.nef")).toBeUndefined();

    // Only the member that changed on the source spreads over a target's own settings.
    store.getState().setDevelop("/p/b.NRW", { nikon: { ...nikon, pictureControl: 5 } });
    store.getState().setDevelopNoHistory("/p/a.nef", { nikon: { ...nikonOf("/p/a.nef")!, exposure: 0.7 } });
    expect(nikonOf("/p/b.NRW")).toEqual({ ...nikon, pictureControl: 5, exposure: 0.7 });
  });

  it("records a gesture once and applies its steps without history", () => {
    const store = storeWith(["/p/a.jpg", "/p/b.nef"]);
    store.getState().toggleChecked("/p/b.nef");
    store.getState().startDevelopEdit("/p/a.jpg");
    store.getState().setDevelopNoHistory("/p/a.jpg", { contrast: 10 });
    store.getState().setDevelopNoHistory("/p/a.jpg", { contrast: 20 });
    expect(store.getState().undoStack.map((entry) => entry.map((pair) => pair.path))).toEqual([["/p/a.jpg", "/p/b.nef"]]);
    store.getState().undo();
    expect(store.getState().metaByPath.get("/p/a.jpg")?.develop.contrast).toBe(0);

    store.getState().startTransformEdit("/p/a.jpg");
    store.getState().setTransformNoHistory("/p/a.jpg", { rotation: 3 });
    store.getState().setCrop("/p/a.jpg", { x: 0, y: 0, width: 0.5, height: 0.5 });
    expect(store.getState().metaByPath.get("/p/a.jpg")?.transform).toMatchObject({ rotation: 3, crop: { width: 0.5 } });
    store.getState().resetTransform("/p/a.jpg");
    expect(store.getState().metaByPath.get("/p/a.jpg")?.transform).toEqual(emptyMeta().transform);
    expect(store.getState().undoStack).toHaveLength(3);
  });

  it("copies develop settings to checked images of the same kind and resets develop whole", () => {
    const store = storeWith(["/p/a.nef", "/p/b.nef", "/p/c.jpg"]);
    const nikon = { ...defaultNikonDevelop(), activeDLighting: 4 };
    store.getState().hydrateMeta("/p/a.nef", { ...emptyMeta(), develop: { ...emptyMeta().develop, exposure: 0.5, nikon } });
    store.getState().copyDevelopToChecked("/p/a.nef");
    expect(store.getState().undoStack).toHaveLength(0);
    store.getState().checkRange(["/p/a.nef", "/p/b.nef", "/p/c.jpg"]);
    store.getState().copyDevelopToChecked("/p/a.nef");
    expect(store.getState().metaByPath.get("/p/b.nef")?.develop).toEqual({ ...emptyMeta().develop, exposure: 0.5, nikon });
    expect(store.getState().metaByPath.get("/p/b.nef")?.develop.nikon).not.toBe(nikon);
    expect(store.getState().metaByPath.has("/p/c.jpg")).toBe(false);
    store.getState().resetDevelop("/p/b.nef");
    expect(store.getState().metaByPath.get("/p/b.nef")?.develop).toEqual(emptyMeta().develop);
  });

  it("hydrates only images without a meta and, in batches, only listed ones", () => {
    const store = storeWith(["a", "b"]);
    store.getState().setRating("a", 4);
    store.getState().hydrateMeta("a", rated(1));
    expect(store.getState().metaByPath.get("a")?.rating).toBe(4);
    const before = store.getState();
    store.getState().hydrateMetaBatch({ a: rated(2), z: rated(2) });
    expect(store.getState()).toBe(before);
    store.getState().hydrateMetaBatch({ b: rated(2) });
    expect(store.getState().baseMetaByPath.get("b")).toBe(store.getState().metaByPath.get("b"));
    store.getState().clearMetaCache();
    expect([store.getState().metaByPath.size, store.getState().undoStack.length]).toEqual([0, 0]);
  });
});

describe("checked set, groups and panes", () => {
  it("keeps the checked set in insertion order and changes it only when it differs", () => {
    const store = storeWith(["a", "b", "c"]);
    store.getState().toggleChecked("c");
    store.getState().checkRange(["a", "c"]);
    expect([...store.getState().checkedPaths]).toEqual(["c", "a"]);
    const before = store.getState().checkedPaths;
    store.getState().replaceCheckedRange(["a", "c"]);
    expect(store.getState().checkedPaths).toBe(before);
    store.getState().selectAll();
    expect(store.getState().checkedPaths.size).toBe(3);
    store.getState().toggleChecked("b");
    expect([...store.getState().checkedPaths]).toEqual(["a", "c"]);
    store.getState().clearChecked();
    expect(store.getState().checkedPaths.size).toBe(0);
  });

  it.each([
    ["groups a group's members at its first path", [["c", "a"]], ["c", "a", "b"], { c: 0, a: 0 }],
    ["ignores a group of one listed path", [["a", "zzz"]], ["a", "b", "c"], {}],
    ["gives a path to its first group only", [["a", "b"], ["b", "c"]], ["a", "b", "c"], { a: 0, b: 0 }],
    ["drops a duplicate before counting members", [["a", "a"], ["c", "b", "c"]], ["a", "c", "b"], { c: 0, b: 0 }],
    ["numbers the kept groups in order", [["c", "b"], ["d", "a"]], ["d", "a", "c", "b"], { c: 0, b: 0, d: 1, a: 1 }],
    ["keeps a path in its first group although that group is too small", [["b"], ["c", "b"]], ["a", "b", "c"], {}],
  ])("applySimilarGroups %s", (_, groups, order, byPath) => {
    const store = storeWith(["a", "b", "c", "d"].slice(0, order.length));
    store.getState().setCurrentIndex(1);
    const current = store.getState().paths[1];
    store.getState().applySimilarGroups(groups);
    const s = store.getState();
    expect(s.paths).toEqual(order);
    expect(Object.fromEntries(s.similarGroupByPath)).toEqual(byPath);
    expect(s.paths[s.currentIndex]).toBe(current);
  });

  it("clears groups without reordering", () => {
    const store = storeWith(["a", "b", "c"]);
    store.getState().applySimilarGroups([["c", "a"]]);
    store.getState().clearSimilarGroups();
    expect(store.getState().paths).toEqual(["c", "a", "b"]);
    expect(store.getState().similarGroupByPath.size).toBe(0);
  });

  it("flips pane flags and merges focus warnings", () => {
    const store = storeWith(["a", "b"]);
    store.getState().togglePane("left");
    store.getState().togglePane("exif");
    expect(store.getState().collapsed).toMatchObject({ left: true, exif: true, right: false });
    store.getState().setFocusWarnings({ a: true });
    store.getState().mergeFocusWarnings({ b: true, a: false });
    expect(Object.fromEntries(store.getState().focusWarningByPath)).toEqual({ a: false, b: true });
  });

  it("applies a mark change to all checked images only when the image acted on is one of them", () => {
    const store = storeWith(["a", "b", "c", "d", "e"]);
    store.getState().checkRange(["d", "b"]);
    expect(editTargets(store.getState(), "a")).toEqual(["a"]);
    expect(editTargets(store.getState(), "d")).toEqual(["b", "d"]);
    expect(editTargets(store.getState(), "x")).toEqual([]);
  });
});

describe("progress store", () => {
  it("applies scan updates only to the running scan", () => {
    const store = createProgressStore();
    store.getState().startFocusEvaluation();
    const first = store.getState().beginScan("/a");
    expect(store.getState()).toMatchObject({ focusRequested: false, scan: { id: 1, stage: "scan", total: null } });
    const second = store.getState().beginScan("/b");
    store.getState().updateScan(first, { stage: "sort" });
    store.getState().finishScan(first, "late");
    expect(store.getState().scan).toMatchObject({ id: second, stage: "scan" });
    store.getState().updateScan(second, { stage: "metadata", completed: 3, total: 9 });
    store.getState().markScanDisplayReady(second);
    expect(store.getState().scan).toMatchObject({ stage: "metadata", completed: 3, total: 9, displayReady: true });
    store.getState().startFocusEvaluation();
    expect(store.getState().focusRequested).toBe(false);
    store.getState().finishScan(second, "失敗");
    expect(store.getState()).toMatchObject({ scan: null, error: "失敗" });
    store.getState().startFocusEvaluation();
    store.getState().setFocusProgress({ completed: 1, total: 2 });
    store.getState().stopFocusEvaluation();
    expect(store.getState()).toMatchObject({ focusRequested: false, focus: null });
  });

  it("takes grouping percentages only while grouping", () => {
    const store = createProgressStore();
    store.getState().setGroupingPercent(30);
    expect(store.getState().groupingPercent).toBe(0);
    store.getState().setGrouping(true);
    store.getState().setGroupingPercent(40);
    expect(store.getState().groupingPercent).toBe(40);
    store.getState().setGrouping(false);
    expect(store.getState().groupingPercent).toBe(0);
  });
});
