import { describe, expect, it, vi } from "vitest";
import { createMainStore } from "../../stores/mainStore";
import { emptyMeta, type ImageMeta } from "../../stores/meta";
import { createMarking } from "./marking";

const PATHS = ["/p/a.jpg", "/p/b.jpg", "/p/c.jpg", "/p/d.jpg", "/p/e.jpg"];

function setup(loaded: string[] = PATHS) {
  const store = createMainStore();
  store.getState().setBrowse({ dir: "/p", parent: null, subdirs: [], paths: PATHS, fingerprint: "f" });
  store.getState().hydrateMetaBatch(new Map(loaded.map((path) => [path, emptyMeta()])));
  const load = vi.fn(async (_path: string): Promise<unknown> => ({ rating: 2, label: "red", selectionStatus: "none" }));
  const report = vi.fn(async (_text: string) => {});
  return { store, load, report, marking: createMarking({ store, load, report }) };
}

const marks = (store: ReturnType<typeof setup>["store"]) =>
  PATHS.map((path) => {
    const meta = store.getState().metaByPath.get(path) as ImageMeta | undefined;
    return meta ? meta.rating : undefined;
  });

describe("marking the edit targets", () => {
  it("marks every checked image with one undo entry when the image is one of several checked", async () => {
    const { store, marking } = setup();
    for (const path of [PATHS[0], PATHS[2], PATHS[4]]) store.getState().toggleChecked(path);
    await expect(marking.markRating(PATHS[2], 4)).resolves.toBe(3);
    expect(marks(store)).toEqual([4, 0, 4, 0, 4]);
    expect(store.getState().undoStack).toHaveLength(1);
    await expect(marking.markRating(PATHS[1], 1)).resolves.toBe(1);
    expect(marks(store)).toEqual([4, 1, 4, 0, 4]);
  });

  it("marks only the image itself when one image is checked", async () => {
    const { store, marking } = setup();
    store.getState().toggleChecked(PATHS[0]);
    await marking.markLabel(PATHS[0], "blue");
    expect(store.getState().metaByPath.get(PATHS[0])!.label).toBe("blue");
    expect(store.getState().metaByPath.get(PATHS[1])!.label).toBeNull();
  });

  it("resolves with the target count but records nothing when nothing changes", async () => {
    const { store, marking } = setup();
    await marking.markSelectionStatus(PATHS[0], "none");
    await expect(marking.markSelectionStatus(PATHS[0], "none")).resolves.toBe(1);
    expect(store.getState().undoStack).toHaveLength(0);
  });

  it("loads missing records first, then marks all targets together", async () => {
    const { store, load, marking } = setup([PATHS[0], PATHS[1], PATHS[2]]);
    for (const path of PATHS) store.getState().toggleChecked(path);
    await expect(marking.markRating(PATHS[0], 5)).resolves.toBe(5);
    expect(load.mock.calls.map(([path]) => path)).toEqual([PATHS[3], PATHS[4]]);
    expect(marks(store)).toEqual([5, 5, 5, 5, 5]);
    expect(store.getState().metaByPath.get(PATHS[4])!.label).toBe("red");
    expect(store.getState().undoStack).toHaveLength(1);
  });

  it("does nothing for a call overtaken by another folder, and runs the calls in order", async () => {
    const { store, marking } = setup();
    const first = marking.markImages(PATHS[0], { rating: 1 }, [PATHS[0]]);
    const second = marking.markRating(PATHS[0], 3);
    // Both calls wait in the chain while another folder is opened.
    store.getState().setBrowse({ dir: "/q", parent: null, subdirs: [], paths: PATHS, fingerprint: "g" });
    await expect(first).resolves.toBe(0);
    await expect(second).resolves.toBe(0);
    expect(store.getState().undoStack).toHaveLength(0);
  });

  it("reports a record that cannot be loaded and marks nothing", async () => {
    const { store, load, report, marking } = setup([PATHS[0]]);
    store.getState().toggleChecked(PATHS[0]);
    store.getState().toggleChecked(PATHS[1]);
    load.mockRejectedValueOnce("サイドカーを読み込めません");
    await expect(marking.markRating(PATHS[0], 2)).resolves.toBe(0);
    expect(report).toHaveBeenCalledWith("サイドカーを読み込めません");
    expect(store.getState().metaByPath.get(PATHS[0])!.rating).toBe(0);
    // The chain goes on after a failure.
    await expect(marking.markRating(PATHS[0], 2)).resolves.toBe(2);
  });
});
