import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { mockHost } from "../../platform/mock";
import {
  createMainStore,
  developCopyTargets,
  editTargets,
  initialMainState,
  shownPath,
  isFilterActive,
  mainStore,
  visiblePaths,
  type ExifSummary,
  type MainStore,
} from "../../stores/mainStore";
import { emptyMeta, type ImageMeta } from "../../stores/meta";
import { exifMatches, exifSuggestions, useExifIndex } from "./exifIndex";
import { keepShownImageCurrent } from "./followFilter";
import { nextMinRating } from "./FilterBar";
import { flush } from "../../test/support";

const summary = (fields: Partial<ExifSummary>): ExifSummary => ({
  camera: "",
  lens: "",
  focalLength: "",
  iso: "",
  takenAt: "",
  ...fields,
});

const meta = (fields: Partial<ImageMeta>): ImageMeta => ({ ...emptyMeta(), ...fields });

function listed(metas: Record<string, Partial<ImageMeta> | undefined>) {
  const store = createMainStore();
  const paths = Object.keys(metas);
  store.getState().setBrowse({ dir: "/p", parent: null, subdirs: [], paths, fingerprint: "f" });
  const loaded = Object.entries(metas).filter((entry): entry is [string, Partial<ImageMeta>] => entry[1] !== undefined);
  store.getState().hydrateMetaBatch(new Map(loaded.map(([path, fields]) => [path, meta(fields)])));
  return store;
}

const visible = (store: { getState(): MainStore }) => [...visiblePaths(store.getState())];

describe("visible images", () => {
  it("combines the kinds of criteria with and, the choices of one kind with or", () => {
    const store = listed({
      a: { rating: 3, label: "red", selectionStatus: "picked" },
      b: { rating: 1, label: null, selectionStatus: "picked" },
      c: { rating: 4, label: "blue", selectionStatus: "none" },
      d: { rating: 2, label: null, selectionStatus: "rejected" },
    });
    const s = store.getState();
    s.toggleFilterLabel("red");
    s.toggleFilterLabel("none");
    expect(visible(store)).toEqual(["a", "b", "d"]);
    s.toggleFilterSelectionStatus("picked");
    s.setFilterMinRating(2);
    expect(visible(store)).toEqual(["a"]);
    s.clearFilter();
    expect(isFilterActive(store.getState())).toBe(false);
    expect(visible(store)).toEqual(["a", "b", "c", "d"]);
  });

  it("hides images whose record is not loaded while any filter is active, an EXIF-only one too", () => {
    const store = listed({ a: {}, b: undefined });
    store.getState().setExifIndex({ a: summary({ iso: "100" }), b: summary({ iso: "100" }) }, []);
    store.getState().setExifFilter("iso 100", ["a", "b"]);
    expect(visible(store)).toEqual(["a"]);
  });

  it("steps over hidden images and starts from the first visible one when the current is hidden", () => {
    const store = listed({ a: { rating: 0 }, b: { rating: 3 }, c: { rating: 0 }, d: { rating: 3 }, e: { rating: 3 } });
    store.getState().setFilterMinRating(3);
    store.getState().step(1);
    expect(store.getState().currentIndex).toBe(3);
    store.getState().step(-1);
    expect(store.getState().currentIndex).toBe(1);
    store.getState().step(-1);
    expect(store.getState().currentIndex).toBe(1);
  });

  it("shows the current image while the filter keeps it, else the first it keeps, else none", () => {
    const store = listed({ a: { rating: 0 }, b: { rating: 3 }, c: { rating: 3 } });
    store.getState().setCurrentIndex(2);
    expect(shownPath(store.getState())).toBe("c");
    store.getState().setFilterMinRating(3);
    expect(shownPath(store.getState())).toBe("c");
    store.getState().setCurrentIndex(0);
    expect(shownPath(store.getState())).toBe("b");
    store.getState().setFilterMinRating(5);
    expect(shownPath(store.getState())).toBeNull();
  });

  it("gives marks only to checked images that the filter shows, and none to a hidden one", () => {
    const store = listed({ a: { rating: 3 }, b: { rating: 0 }, c: { rating: 3 }, d: { rating: 3 } });
    store.getState().checkRange(["a", "b", "c"]);
    store.getState().setFilterMinRating(3);
    expect(editTargets(store.getState(), "a")).toEqual(["a", "c"]);
    expect(editTargets(store.getState(), "d")).toEqual(["d"]);
    expect(editTargets(store.getState(), "b")).toEqual([]);
    // A develop change of the shown image reaches the shown checked ones only.
    store.getState().setDevelop("a", { exposure: 1 });
    expect(["a", "b", "c"].map((p) => store.getState().metaByPath.get(p)!.develop.exposure)).toEqual([1, 0, 1]);
    expect(developCopyTargets(store.getState(), "a")).toEqual(["c"]);
  });

  it("in the main window makes the shown image current when the filter hides the current one", () => {
    const store = listed({ a: { rating: 0 }, b: { rating: 3 }, c: { rating: 0 }, d: { rating: 3 } });
    store.getState().setCurrentIndex(2);
    const stop = keepShownImageCurrent(store);
    store.getState().setFilterMinRating(3);
    expect(store.getState().currentIndex).toBe(1);
    // A mark that takes the current image out of the filter moves on to the one shown in its place.
    store.getState().setCurrentIndex(3);
    store.getState().setRating("d", 1);
    expect(store.getState().currentIndex).toBe(1);
    // With nothing shown, the current image stays where it was.
    store.getState().setFilterMinRating(5);
    expect(store.getState().currentIndex).toBe(1);
    stop();
    store.getState().setFilterMinRating(0);
    store.getState().setCurrentIndex(0);
    store.getState().setFilterMinRating(3);
    expect(store.getState().currentIndex).toBe(0);
  });

  it("keeps the filters over a refresh and clears them for another folder", () => {
    const store = listed({ a: { rating: 5 } });
    store.getState().setFilterMinRating(4);
    store.getState().refreshBrowse({ dir: "/p", parent: null, subdirs: [], paths: ["a", "z"], fingerprint: "g" });
    expect(store.getState().filterMinRating).toBe(4);
    store.getState().setBrowse({ dir: "/q", parent: null, subdirs: [], paths: ["x"], fingerprint: "h" });
    expect(store.getState().filterMinRating).toBe(0);
  });

  it("turns the rating filter off when the set star is clicked again", () => {
    expect(nextMinRating(0, 3)).toBe(3);
    expect(nextMinRating(3, 3)).toBe(0);
    expect(nextMinRating(3, 5)).toBe(5);
  });
});

describe("EXIF index matching", () => {
  const index = {
    "/a.nef": summary({ camera: '"NIKON CORPORATION" "NIKON Z 6_2"', iso: "100", focalLength: "50 mm", takenAt: "2023-05-01 12:34:56" }),
    "/b.jpg": summary({ camera: '"Canon" "Canon EOS R5"', iso: "1000", lens: "24-70 mm, f/2.8-2.8", takenAt: "2024-01-02 08:00:00" }),
    "/c.jpg": summary({ iso: '""', takenAt: "   " }),
  };

  it("matches the typed text against camera, lens, focal length, ISO and date, ignoring case", () => {
    expect(exifMatches("nikon", index)).toEqual(["/a.nef"]);
    expect(exifMatches("  ISO 100 ", index).sort()).toEqual(["/a.nef", "/b.jpg"]);
    expect(exifMatches("iso 1000", index)).toEqual(["/b.jpg"]);
    expect(exifMatches("2023-05", index)).toEqual(["/a.nef"]);
    expect(exifMatches("f/2.8", index)).toEqual(["/b.jpg"]);
  });

  it("suggests each non-hollow text once, with ISO forms and capture dates, sorted", () => {
    expect(exifSuggestions(index)).toEqual(
      [
        '"Canon" "Canon EOS R5"',
        '"NIKON CORPORATION" "NIKON Z 6_2"',
        "1000",
        "100",
        "2023-05-01",
        "2024-01-02",
        "24-70 mm, f/2.8-2.8",
        "50 mm",
        "ISO 100",
        "ISO 1000",
      ].sort((a, b) => a.localeCompare(b)),
    );
  });
});

describe("useExifIndex", () => {
  beforeEach(() => {
    mockHost.reset();
    mainStore.setState(initialMainState());
  });
  afterEach(cleanup);

  it("drops the answer for a replaced listing and fills the match set of a query typed while loading", async () => {
    const pending: ((index: Record<string, ExifSummary>) => void)[] = [];
    mockHost.onInvoke((command) => (command === "read_exif_index" ? new Promise((resolve) => pending.push(resolve)) : null));
    renderHook(() => useExifIndex());
    act(() => mainStore.getState().setBrowse({ dir: "/p", parent: null, subdirs: [], paths: ["/p/a"], fingerprint: "f" }));
    act(() => mainStore.getState().setBrowse({ dir: "/q", parent: null, subdirs: [], paths: ["/q/b"], fingerprint: "g" }));
    act(() => mainStore.getState().setExifFilter("canon", []));
    pending[0]({ "/p/a": summary({ camera: '"Canon"' }) });
    await flush();
    expect(mainStore.getState().exifIndex).toBeNull();
    pending[1]({ "/q/b": summary({ camera: '"Canon"', iso: "200" }) });
    await flush();
    expect([...mainStore.getState().exifMatchedPaths]).toEqual(["/q/b"]);
    expect(mainStore.getState().exifSuggestions).toEqual(['"Canon"', "200", "ISO 200"]);
    act(() => mainStore.getState().setExifFilter("   ", []));
    expect(mainStore.getState().exifQuery).toBe("");
  });

  it("asks once for the same photos in another order, and again when the folder changed", async () => {
    const asked: string[][] = [];
    mockHost.onInvoke((command, args) => {
      if (command !== "read_exif_index") return null;
      asked.push([...(args as { paths: string[] }).paths]);
      return Promise.resolve({});
    });
    renderHook(() => useExifIndex());
    const listing = (paths: string[], fingerprint: string) =>
      act(() => mainStore.getState().setBrowse({ dir: "/p", parent: null, subdirs: [], paths, fingerprint }));
    listing(["/p/a", "/p/b", "/p/c"], "f");
    await flush();
    listing(["/p/c", "/p/a", "/p/b"], "f");
    await flush();
    expect(asked).toEqual([["/p/a", "/p/b", "/p/c"]]);
    listing(["/p/c", "/p/a", "/p/b"], "g");
    await flush();
    listing(["/p/c", "/p/a"], "h");
    await flush();
    expect(asked.slice(1)).toEqual([["/p/c", "/p/a", "/p/b"], ["/p/c", "/p/a"]]);
  });

  it("leaves an empty index when the command fails", async () => {
    mockHost.onInvoke(() => Promise.reject("failed"));
    renderHook(() => useExifIndex());
    act(() => mainStore.getState().setBrowse({ dir: "/p", parent: null, subdirs: [], paths: ["/p/a"], fingerprint: "f" }));
    await flush();
    expect(mainStore.getState().exifIndex).toEqual({});
    expect(mainStore.getState().exifSuggestions).toEqual([]);
  });
});
