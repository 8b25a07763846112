import { beforeEach, describe, expect, it } from "vitest";
import {
  defaultPaneLayout,
  ensureItems,
  getPaneLayout,
  PANE_LAYOUT_KEY,
  parsePaneLayout,
  reloadPaneLayout,
  reorder,
  RIGHT_PANEL_IDS,
  setFilmstripThumbSize,
  setPaneSize,
  setSize,
} from "./paneLayout";

const stored = () => JSON.parse(localStorage.getItem(PANE_LAYOUT_KEY) ?? "null");

beforeEach(() => {
  localStorage.clear();
  reloadPaneLayout();
});

describe("reading the pane layout", () => {
  it("starts from the defaults with empty or unreadable storage", () => {
    expect(getPaneLayout()).toEqual({
      leftOrder: ["favorites", "folders", "recents"],
      rightOrder: ["histogram", "develop", "transform", "metadata", "exif"],
      leftSizes: {},
      rightSizes: {},
      filmstripThumbSize: 120,
      leftPaneSize: 240,
      rightPaneSize: 300,
      bottomPaneSize: 184,
    });
    localStorage.setItem(PANE_LAYOUT_KEY, "{broken");
    reloadPaneLayout();
    expect(getPaneLayout()).toEqual(defaultPaneLayout());
  });

  it("takes the valid fields of a stored record and keeps the default for each bad one", () => {
    expect(
      parsePaneLayout({
        leftOrder: ["recents", 3],
        rightOrder: ["exif", "histogram", "exif"],
        leftSizes: { folders: 200, favorites: "big", recents: 10 },
        rightSizes: [1, 2],
        filmstripThumbSize: 200,
        leftPaneSize: Number.NaN,
        rightPaneSize: 5000,
        bottomPaneSize: 100,
      }),
    ).toEqual({
      ...defaultPaneLayout(),
      rightOrder: ["exif", "histogram"],
      leftSizes: { folders: 200 },
      filmstripThumbSize: 200,
      bottomPaneSize: 250,
    });
    expect(parsePaneLayout("text")).toEqual(defaultPaneLayout());
    expect(parsePaneLayout({ leftPaneSize: 500, bottomPaneSize: 400 })).toMatchObject({ leftPaneSize: 500, bottomPaneSize: 400 });
  });

  it("reads storage once and then serves the cached record", () => {
    localStorage.setItem(PANE_LAYOUT_KEY, JSON.stringify({ leftPaneSize: 300 }));
    reloadPaneLayout();
    expect(getPaneLayout().leftPaneSize).toBe(300);
    localStorage.setItem(PANE_LAYOUT_KEY, JSON.stringify({ leftPaneSize: 400 }));
    expect(getPaneLayout().leftPaneSize).toBe(300);
  });
});

describe("changing the pane layout", () => {
  it("repairs a stored order to the panels that exist", () => {
    localStorage.setItem(PANE_LAYOUT_KEY, JSON.stringify({ leftOrder: ["recents", "trash", "folders"] }));
    reloadPaneLayout();
    ensureItems("left", ["favorites", "folders", "recents"]);
    expect(getPaneLayout().leftOrder).toEqual(["recents", "folders", "favorites"]);
    expect(stored().leftOrder).toEqual(["recents", "folders", "favorites"]);
    localStorage.removeItem(PANE_LAYOUT_KEY);
    ensureItems("left", ["favorites", "folders", "recents"]);
    expect(localStorage.getItem(PANE_LAYOUT_KEY)).toBeNull();
  });

  it.each([
    ["metadata", "histogram", "before", ["metadata", "histogram", "develop", "transform", "exif"]],
    ["histogram", "exif", "after", ["develop", "transform", "metadata", "exif", "histogram"]],
    ["histogram", "histogram", "after", [...RIGHT_PANEL_IDS]],
    ["favorites", "histogram", "after", [...RIGHT_PANEL_IDS]],
    ["histogram", "favorites", "before", [...RIGHT_PANEL_IDS]],
  ] as const)("reorders %s %s %s", (moved, target, position, expected) => {
    reorder("right", moved, target, position);
    expect(getPaneLayout().rightOrder).toEqual(expected);
  });

  it("keeps a new order and sizes across a reload", () => {
    reorder("right", "metadata", "histogram", "before");
    setSize("right", "develop", 220);
    setPaneSize("left", 333);
    reloadPaneLayout();
    expect(getPaneLayout()).toMatchObject({
      rightOrder: ["metadata", "histogram", "develop", "transform", "exif"],
      rightSizes: { develop: 220 },
      leftPaneSize: 333,
    });
  });

  it.each([
    ["left", 50, "leftPaneSize", 120],
    ["left", 2000, "leftPaneSize", 1200],
    ["right", 450, "rightPaneSize", 450],
    ["bottom", 30, "bottomPaneSize", 170],
    ["bottom", 900, "bottomPaneSize", 800],
  ] as const)("clamps the %s pane at %d px", (edge, px, field, expected) => {
    setPaneSize(edge, px);
    expect(getPaneLayout()[field]).toBe(expected);
  });

  it("raises the bottom pane for larger thumbnails and never lowers it", () => {
    setFilmstripThumbSize(200);
    setPaneSize("bottom", 100);
    expect(getPaneLayout().bottomPaneSize).toBe(250);
    setPaneSize("bottom", 184);
    setFilmstripThumbSize(240);
    expect(getPaneLayout().bottomPaneSize).toBe(290);
    setFilmstripThumbSize(48);
    expect(getPaneLayout()).toMatchObject({ filmstripThumbSize: 48, bottomPaneSize: 290 });
  });
});
