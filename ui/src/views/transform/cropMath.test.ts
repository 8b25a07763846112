import { describe, expect, it } from "vitest";
import {
  centeredCropForRatio,
  clampCropRect,
  cropRatio,
  cropSummary,
  dragCrop,
  fitCropToRatio,
  normalizeOrientation,
  orientedAspect,
} from "./cropMath";

const close = (actual: Record<string, number>, expected: Record<string, number>) => {
  for (const key of Object.keys(expected)) expect(actual[key], key).toBeCloseTo(expected[key], 9);
};

describe("fraction ratio of a preset", () => {
  it.each([
    ["free", 1.5, null],
    ["original", 1.5, 1],
    ["1:1", 1.5, 2 / 3],
    ["1:1", 2 / 3, 1.5],
    ["16:9", 16 / 9, 1],
    ["9:16", 1, 9 / 16],
    ["1:1", null, null],
    ["1:1", 0, null],
    ["nonsense", 1.5, null],
  ])("%s on aspect %s gives %s", (key, a, expected) => {
    const ratio = cropRatio(key, a);
    if (expected === null) expect(ratio).toBeNull();
    else expect(ratio).toBeCloseTo(expected, 12);
  });

  it("turns the natural aspect for a quarter-turned image", () => {
    expect(orientedAspect({ w: 3000, h: 2000 }, 0)).toBeCloseTo(1.5);
    expect(orientedAspect({ w: 3000, h: 2000 }, 90)).toBeCloseTo(2 / 3);
    expect(orientedAspect({ w: 3000, h: 2000 }, -90)).toBeCloseTo(2 / 3);
    expect(orientedAspect(undefined, 0)).toBeNull();
  });

  it.each([
    [0, 0], [90, 90], [180, 180], [270, 270], [360, 0], [-90, 270], [45, 90], [44, 0], [-450, 270],
  ])("orientation %s displays as %s", (given, shown) => {
    expect(normalizeOrientation(given)).toBe(shown);
  });
});

describe("initial and fitted crops", () => {
  it("1:1 on a 3:2 image starts centred at full height, and on the turned image at full width", () => {
    close({ ...centeredCropForRatio(cropRatio("1:1", 1.5)!) }, { x: 1 / 6, y: 0, width: 2 / 3, height: 1 });
    close({ ...centeredCropForRatio(cropRatio("1:1", 2 / 3)!) }, { x: 0, y: 1 / 6, width: 1, height: 2 / 3 });
  });

  it("keeps the centre and width, shrinking when the height would leave the image", () => {
    close({ ...fitCropToRatio({ x: 0.1, y: 0.1, width: 0.4, height: 0.4 }, 2) }, { x: 0.1, y: 0.2, width: 0.4, height: 0.2 });
    // Width 0.9 at ratio 0.5 would need height 1.8: height 1, width 0.5, centred on x 0.5.
    close({ ...fitCropToRatio({ x: 0.05, y: 0, width: 0.9, height: 1 }, 0.5) }, { x: 0.25, y: 0, width: 0.5, height: 1 });
    // A centre near the edge is pushed back inside.
    close({ ...fitCropToRatio({ x: 0.8, y: 0.8, width: 0.2, height: 0.2 }, 0.5) }, { x: 0.8, y: 0.6, width: 0.2, height: 0.4 });
  });

  it("clamps a stored rect into the image", () => {
    close({ ...clampCropRect({ x: 0.9, y: -1, width: 0.5, height: 2 }) }, { x: 0.5, y: 0, width: 0.5, height: 1 });
    close({ ...clampCropRect({ x: 0, y: 0, width: 0, height: 0.5 }) }, { width: 0.0001 });
  });

  it("reads as whole percentages", () => {
    expect(cropSummary({ x: 0.1, y: 0.05, width: 0.8, height: 0.9 })).toBe("10%, 5% — 80×90%");
  });
});

describe("dragging the crop", () => {
  const start = { x: 0.2, y: 0.2, width: 0.5, height: 0.5 };

  it("free br beyond the image stops at the right and bottom edges", () => {
    close({ ...dragCrop(start, "br", 5, 5, null) }, { x: 0.2, y: 0.2, width: 0.8, height: 0.8 });
  });

  it("free tl past the bottom right corner stops 0.02 short of it", () => {
    close({ ...dragCrop(start, "tl", 5, 5, null) }, { x: 0.68, y: 0.68, width: 0.02, height: 0.02 });
  });

  it("moving keeps the size and stays inside", () => {
    close({ ...dragCrop(start, null, -1, 0.1, null) }, { x: 0, y: 0.3, width: 0.5, height: 0.5 });
    close({ ...dragCrop(start, null, 1, 1, 2) }, { x: 0.5, y: 0.5, width: 0.5, height: 0.5 });
  });

  it("a ratio-bound br drag keeps the ratio and the top left corner", () => {
    const crop = dragCrop(start, "br", 0.2, 0, 1);
    close({ ...crop }, { x: 0.2, y: 0.2, width: 0.7, height: 0.7 });
    // Far beyond, the limits bite: the crop shrinks to stay inside instead of growing past the edge.
    close({ ...dragCrop(start, "br", 3, 1, 2) }, { x: 0.2, y: 0.2, width: 0.8, height: 0.4 });
    close({ ...dragCrop(start, "tr", 3, -3, 0.5) }, { x: 0.2, y: 0, width: 0.35, height: 0.7 });
  });

  it("a ratio-bound tl drag keeps the bottom right corner", () => {
    const crop = dragCrop(start, "tl", -0.5, -0.1, 1);
    close({ ...crop }, { width: 0.7, height: 0.7, x: 0, y: 0 });
    expect(crop.x + crop.width).toBeCloseTo(0.7);
    expect(crop.y + crop.height).toBeCloseTo(0.7);
  });

  it("ratio-bound edge handles grow the other side about the centre", () => {
    close({ ...dragCrop(start, "mr", 0.1, 0, 1) }, { x: 0.2, width: 0.6, height: 0.6, y: 0.15 });
    close({ ...dragCrop(start, "bc", 0, 0.1, 1) }, { y: 0.2, height: 0.6, width: 0.6, x: 0.15 });
    // Width 1.2 would leave the image: width 1, height 0.5, bottom edge kept.
    close({ ...dragCrop(start, "tc", 0, -0.1, 2) }, { height: 0.5, width: 1, x: 0, y: 0.2 });
    close({ ...dragCrop(start, "ml", -0.1, 0, 0.5) }, { width: 0.5, height: 1, y: 0, x: 0.2 });
  });

  it("never ends below the minimum size", () => {
    const crop = dragCrop(start, "br", -1, -1, 4);
    expect(crop.width).toBeGreaterThanOrEqual(0.02);
    expect(crop.height).toBeGreaterThanOrEqual(0.02);
  });
});
