import { beforeEach, describe, expect, it, vi } from "vitest";
import type { SubfolderEntry } from "../../api/commands";
import { initialMainState, mainStore } from "../../stores/mainStore";
import { createExplorer } from "./explorerStore";
import { createFolderLists, FAVORITES_KEY, RECENTS_KEY } from "./folderLists";
import { displayName, isSameOrInside, parentPath, rebasePath } from "./folderPaths";

describe("folder paths", () => {
  it("compares Windows paths without case and keeps slash paths exact", () => {
    expect(isSameOrInside("c:\\photos\\trip", "C:\\Photos")).toBe(true);
    expect(isSameOrInside("C:\\PhotosOld", "C:\\Photos")).toBe(false);
    expect(isSameOrInside("C:\\Photos\\a", "C:\\")).toBe(true);
    expect(isSameOrInside("/Photos/a", "/photos")).toBe(false);
    expect(isSameOrInside("/photos/a", "/photos/")).toBe(true);
  });

  it("finds parents, rebases and names folders", () => {
    const cases: [string, string | null][] = [
      ["C:\\", null], ["/", null], ["photos", null], ["/photos", "/"], ["C:\\Photos", "C:\\"], ["C:\\Photos\\Trip", "C:\\Photos"],
    ];
    for (const [path, parent] of cases) expect(parentPath(path)).toBe(parent);
    expect(rebasePath("C:\\Photos\\Trip\\Day1", "C:\\Photos\\Trip", "C:\\Photos\\Trip 2")).toBe("C:\\Photos\\Trip 2\\Day1");
    expect(rebasePath("C:\\Other", "C:\\Photos", "C:\\X")).toBe("C:\\Other");
    expect(displayName("C:\\")).toBe("C:\\");
    expect(displayName("/a/b")).toBe("b");
  });
});

describe("favourite and recent folders", () => {
  beforeEach(() => localStorage.clear());

  it("keeps the 15 latest recents, newest first, moving a reopened one to the front", () => {
    const lists = createFolderLists();
    for (let i = 1; i <= 16; i++) lists.getState().addRecent(`/f${i}`);
    lists.getState().addRecent("/f10");
    const stored = JSON.parse(localStorage.getItem(RECENTS_KEY)!);
    expect(stored).toHaveLength(15);
    expect(stored.slice(0, 3)).toEqual(["/f10", "/f16", "/f15"]);
    expect(stored).not.toContain("/f1");
  });

  it("starts empty from a corrupt value and replaces it at the next change", () => {
    localStorage.setItem(FAVORITES_KEY, "[not json");
    const lists = createFolderLists();
    expect(lists.getState().favorites).toEqual([]);
    lists.getState().addFavorite("/a");
    lists.getState().addFavorite("/a");
    expect(localStorage.getItem(FAVORITES_KEY)).toBe('["/a"]');
  });

  it("follows a rename and a trash of a folder through both lists", () => {
    const lists = createFolderLists();
    const s = lists.getState();
    for (const path of ["C:\\Photos", "c:\\photos", "C:\\Photos\\Trip\\Day1", "C:\\Other"]) s.addFavorite(path);
    s.addRecent("C:\\Photos\\Trip");
    lists.getState().updateFolderPaths("C:\\Photos\\Trip", "C:\\Photos\\Trip 2");
    expect(lists.getState().favorites).toContain("C:\\Photos\\Trip 2\\Day1");
    expect(lists.getState().recents).toEqual(["C:\\Photos\\Trip 2"]);
    lists.getState().updateFolderPaths("C:\\PHOTOS", null);
    expect(lists.getState().favorites).toEqual(["C:\\Other"]);
    expect(lists.getState().recents).toEqual([]);
  });
});

describe("explorer tree and folder actions", () => {
  const entries = (...names: string[]): SubfolderEntry[] =>
    names.map((name) => ({ path: `/r/${name}`, name, hasChildren: false }));

  beforeEach(() => mainStore.setState(initialMainState()));

  it("follows the current folder: the first one becomes the root, below it the tree expands", async () => {
    const list = vi.fn(async () => entries("a"));
    const explorer = createExplorer({ list, browseTo: vi.fn(async () => {}) });
    explorer.followCurrentFolder("/r");
    await vi.waitFor(() => expect(explorer.store.getState().children.get("/r")).toHaveLength(1));
    explorer.followCurrentFolder("/r/a/b");
    expect([...explorer.store.getState().expanded].sort()).toEqual(["/r", "/r/a", "/r/a/b"]);
    expect(list).toHaveBeenCalledTimes(1);
    explorer.followCurrentFolder("/elsewhere");
    expect(explorer.store.getState().root).toBe("/r");
  });

  it("keeps the root when a folder below it is opened and re-roots outside it", async () => {
    const browseTo = vi.fn(async (_dir: string) => {});
    const explorer = createExplorer({ list: async () => [], browseTo });
    await explorer.setRoot("/r");
    await explorer.openFromTree("/r/a");
    expect(explorer.store.getState().root).toBe("/r");
    await explorer.openFromTree("/x");
    expect(explorer.store.getState().root).toBe("/x");
    expect(browseTo.mock.calls.map(([dir]) => dir)).toEqual(["/r", "/r/a", "/x"]);
  });

  it("trashing the current root folder browses its parent and makes it the root", async () => {
    const browseTo = vi.fn(async (_dir: string) => {});
    const trash = vi.fn(async () => null);
    const before = vi.fn(async () => {});
    const explorer = createExplorer({ list: async () => [], browseTo, trash, beforeFolderChange: before });
    await explorer.setRoot("/r/trip");
    mainStore.setState({ currentDir: "/r/trip" });
    await explorer.submitAction({ kind: "trash", path: "/r/trip" }, "");
    expect(before).toHaveBeenCalled();
    expect(explorer.store.getState().root).toBe("/r");
    expect(browseTo).toHaveBeenLastCalledWith("/r");
  });

  it("a failing rename or flush rejects and changes nothing", async () => {
    const browseTo = vi.fn(async (_dir: string) => {});
    const rename = vi.fn(async () => {
      throw "同じ名前のファイルまたはフォルダが既に存在します";
    });
    const explorer = createExplorer({ list: async () => [], browseTo, rename, beforeFolderChange: async () => {} });
    await explorer.setRoot("/r");
    explorer.openAction({ kind: "rename", path: "/r/a" });
    await expect(explorer.submitAction({ kind: "rename", path: "/r/a" }, "b")).rejects.toBe(
      "同じ名前のファイルまたはフォルダが既に存在します",
    );
    expect(explorer.store.getState().action).not.toBeNull();
    const failedFlush = createExplorer({ list: async () => [], browseTo, rename, beforeFolderChange: async () => Promise.reject("x") });
    await expect(failedFlush.submitAction({ kind: "rename", path: "/r/a" }, "b")).rejects.toBe("x");
    expect(rename).toHaveBeenCalledTimes(1);
  });
});
