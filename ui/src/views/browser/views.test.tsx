import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LANGUAGE_MODE_KEY } from "../../i18n/language";
import { mockHost } from "../../platform/mock";
import { createMainStore, mainStore, visiblePaths } from "../../stores/mainStore";
import { emptyMeta } from "../../stores/meta";
import { getPaneLayout, reloadPaneLayout, setFilmstripThumbSize } from "../../stores/paneLayout";
import { Filmstrip, FILMSTRIP_OVERSCAN } from "./Filmstrip";
import { positionForTrackPress, thumbPlacement } from "./FilmstripScrollbar";
import { GridView, gridLayout } from "./GridView";
import { clickVisible } from "./selection";

const plain = { shiftKey: false, ctrlKey: false, metaKey: false };
const shift = { ...plain, shiftKey: true };
const ctrl = { ...plain, ctrlKey: true };

function listed(count: number) {
  return Array.from({ length: count }, (_, i) => `/p/${String(i).padStart(5, "0")}.jpg`);
}

describe("click selection", () => {
  it("checks ranges from the anchor among the visible images only", () => {
    const store = createMainStore();
    const paths = listed(6);
    store.getState().setBrowse({ dir: "/p", parent: null, subdirs: [], paths, fingerprint: "f" });
    const anchor = { current: null as number | null };
    const visible = () => visiblePaths(store.getState());

    clickVisible(store.getState(), visible(), 1, plain, anchor);
    expect(store.getState().currentIndex).toBe(1);
    clickVisible(store.getState(), visible(), 3, shift, anchor);
    expect([...store.getState().checkedPaths]).toEqual(paths.slice(1, 4));
    // Shift does not move the current image.
    expect(store.getState().currentIndex).toBe(1);

    // After a filter change the same positions mean other images.
    store.getState().hydrateMetaBatch(Object.fromEntries(paths.map((path, i) => [path, { ...emptyMeta(), rating: i % 2 }])));
    store.getState().setFilterMinRating(1);
    expect(visible()).toEqual([paths[1], paths[3], paths[5]]);
    clickVisible(store.getState(), visible(), 2, shift, anchor);
    expect([...store.getState().checkedPaths]).toEqual([paths[3], paths[5]]);
    clickVisible(store.getState(), visible(), 0, { ...shift, ctrlKey: true }, anchor);
    expect([...store.getState().checkedPaths]).toEqual([paths[3], paths[5], paths[1]]);

    clickVisible(store.getState(), visible(), 1, ctrl, anchor);
    expect(store.getState().checkedPaths.has(paths[3])).toBe(false);
    expect(store.getState().currentIndex).toBe(3);
    expect(anchor.current).toBe(1);
  });
});

describe("layout arithmetic", () => {
  it("fills each grid row with equal cells", () => {
    expect(gridLayout(0, 160)).toEqual({ columns: 1, cell: 160 });
    // 1000 − 24 = 976: (976 + 4) / 164 → 5 columns of (976 − 16) / 5.
    expect(gridLayout(1000, 160)).toEqual({ columns: 5, cell: 192 });
    expect(gridLayout(100, 320)).toEqual({ columns: 1, cell: 76 });
  });

  it("hides the scrollbar's thumb when everything fits and keeps it at least 28 px", () => {
    expect(thumbPlacement(500, 1000, 900, 0).visible).toBe(false);
    expect(thumbPlacement(500, 0, 900, 0).visible).toBe(false);
    expect(thumbPlacement(500, 1000, 2000, 500)).toEqual({ visible: true, width: 250, offset: 125 });
    expect(thumbPlacement(500, 1000, 1_240_000, 0).width).toBe(28);
    expect(thumbPlacement(500, 1000, 2000, 5000).offset).toBe(250);
    expect(positionForTrackPress(500, 100, 1000, 2000, 0)).toBe(0);
    expect(positionForTrackPress(500, 100, 1000, 2000, 250)).toBe(500);
    expect(positionForTrackPress(500, 100, 1000, 2000, 499)).toBe(1000);
  });

  it("raises the bottom pane with the filmstrip size", () => {
    localStorage.clear();
    reloadPaneLayout();
    setFilmstripThumbSize(240);
    expect(getPaneLayout().bottomPaneSize).toBeGreaterThanOrEqual(290);
  });
});

describe("grid and filmstrip", () => {
  beforeEach(() => {
    localStorage.clear();
    localStorage.setItem(LANGUAGE_MODE_KEY, "en");
    reloadPaneLayout();
    mockHost.reset();
    mockHost.onInvoke(() => new Promise(() => {}));
    mainStore.setState(mainStore.getInitialState());
    vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockImplementation(function (this: HTMLElement) {
      return this.classList.contains("p-filmstrip__strip") || this.classList.contains("p-grid-view__scroll") ? 1000 : 0;
    });
    vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockImplementation(function (this: HTMLElement) {
      return this.classList.contains("p-grid-view__scroll") ? 600 : this.classList.contains("p-filmstrip__strip") ? 130 : 0;
    });
  });

  afterEach(() => {
    cleanup();
    vi.restoreAllMocks();
  });

  it("creates only the cells in view plus 8 on each side of 10,000 images", async () => {
    mainStore.getState().setBrowse({ dir: "/p", parent: null, subdirs: [], paths: listed(10_000), fingerprint: "f" });
    const view = render(<Filmstrip />);
    await act(async () => {});
    const cells = view.container.querySelectorAll(".p-thumb-cell");
    // 1000 px at a pitch of 124 px shows 9 cells.
    expect(cells.length).toBeGreaterThan(0);
    expect(cells.length).toBeLessThanOrEqual(9 + 2 * FILMSTRIP_OVERSCAN);
    // Thumbnails are asked for through the queue, never more than 4 at once.
    expect(mockHost.calls.filter((call) => call.command === "get_thumbnail")).toHaveLength(4);
  });

  it("makes a clicked cell current and toggles the check from its button only", async () => {
    const paths = listed(3);
    mainStore.getState().setBrowse({ dir: "/p", parent: null, subdirs: [], paths, fingerprint: "f" });
    const view = render(<GridView />);
    await act(async () => {});
    const cell = view.container.querySelector(`[data-path="${paths[2]}"]`)!;
    fireEvent.click(cell);
    expect(mainStore.getState().currentIndex).toBe(2);
    fireEvent.click(cell.querySelector(".p-thumb-cell__check")!);
    expect([...mainStore.getState().checkedPaths]).toEqual([paths[2]]);
    expect(cell.querySelector(".p-thumb-cell__check")!.getAttribute("aria-label")).toBe("選択解除");
    fireEvent.keyDown(view.container.querySelector(`[data-path="${paths[0]}"]`)!, { key: "Enter" });
    expect(mainStore.getState().currentIndex).toBe(0);
  });

  it("is one Tab stop that keeps the current cell rendered and moves the focus with it", async () => {
    const paths = listed(300);
    mainStore.getState().setBrowse({ dir: "/p", parent: null, subdirs: [], paths, fingerprint: "f" });
    const view = render(<Filmstrip />);
    await act(async () => {});
    const tabbable = () =>
      [...view.container.querySelectorAll<HTMLElement>("[tabindex='0']")].map((el) => [
        el.closest<HTMLElement>(".p-thumb-cell")?.dataset.path,
        el.classList.contains("p-thumb-cell__check"),
      ]);
    expect(tabbable()).toEqual([
      [paths[0], false],
      [paths[0], true],
    ]);
    const cellOf = (path: string) => view.container.querySelector<HTMLElement>(`.p-thumb-cell[data-path="${path}"]`);
    act(() => cellOf(paths[0])!.focus());
    act(() => mainStore.getState().step(1));
    expect(document.activeElement).toBe(cellOf(paths[1]));
    // Far away, the current cell is still there to be reached by Tab.
    act(() => mainStore.getState().setCurrentIndex(250));
    expect(cellOf(paths[250])?.tabIndex).toBe(0);
    expect(document.activeElement).toBe(cellOf(paths[250]));
  });

  it("shows the empty states", async () => {
    const grid = render(<GridView />);
    expect(screen.getByText("Open a folder in the main window")).toBeTruthy();
    grid.unmount();
    mainStore.getState().setBrowse({ dir: "/p", parent: null, subdirs: [], paths: listed(2), fingerprint: "f" });
    mainStore.getState().setFilterMinRating(3);
    render(<Filmstrip />);
    expect(screen.getByText("No images match the filter")).toBeTruthy();
    expect(screen.getByTitle("Thumbnail size: 120px")).toBeTruthy();
  });

  it("draws marks as badges, stars, label dot and group bar", async () => {
    const paths = listed(2);
    mainStore.getState().setBrowse({ dir: "/p", parent: null, subdirs: [], paths, fingerprint: "f" });
    mainStore.getState().hydrateMeta(paths[0], {
      ...emptyMeta(),
      rating: 3,
      label: "green",
      selectionStatus: "picked",
      develop: { ...emptyMeta().develop, toneProfile: "vivid" },
      transform: { ...emptyMeta().transform, rotation: 2 },
    });
    mainStore.getState().applySimilarGroups([paths]);
    mainStore.getState().setFocusWarnings({ [paths[0]]: true });
    const view = render(<GridView />);
    await act(async () => {});
    const cell = view.container.querySelector(`[data-path="${paths[0]}"]`)!;
    expect([...cell.querySelectorAll(".p-thumb-cell__badge")].map((badge) => badge.getAttribute("title"))).toEqual([
      "採用", "ピント注意", "現像編集済み", "角度調整済み",
    ]);
    expect(cell.querySelectorAll(".p-thumb-cell__stars .is-active")).toHaveLength(3);
    expect((cell.querySelector(".p-thumb-cell__label") as HTMLElement).style.background).toBe("rgb(67, 160, 71)");
    expect((cell.querySelector(".p-thumb-cell__group") as HTMLElement).style.background).toBe("rgb(229, 57, 53)");
    const other = view.container.querySelector(`[data-path="${paths[1]}"]`)!;
    expect(other.querySelector(".p-thumb-cell__badges")!.children).toHaveLength(0);
    expect(other.querySelector(".p-thumb-cell__stars")).toBeNull();
  });
});
