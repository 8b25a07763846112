import { describe, expect, it } from "vitest";
import { defaultDevelop, developFilter } from "../../stores/meta";
import {
  actualPixelsZoom,
  anchoredPan,
  clampPan,
  clampZoom,
  croppedLayout,
  fillRotationZoom,
  fitBox,
  isNikonRenderSource,
  zoomPercent,
} from "./viewerMath";

describe("tone filter of the viewer", () => {
  it.each([
    [{}, "brightness(1.000) contrast(1.000) saturate(1.000)"],
    [{ exposure: 1, highlights: 50 }, "brightness(1.800) contrast(1.150) saturate(1.000)"],
    [{ toneProfile: "vivid", saturation: 50 }, "brightness(1.020) contrast(1.080) saturate(1.710)"],
    [{ highlightProtection: 100, shadows: 20, toneProfile: "unknown" }, "brightness(0.884) contrast(0.940) saturate(1.000)"],
  ])("%j gives %s", (patch, expected) => {
    expect(developFilter({ ...defaultDevelop(), ...patch })).toBe(expected);
  });
});

describe("framing", () => {
  it("fills a rotated 3:2 image by cos a + 1.5 sin a", () => {
    expect(fillRotationZoom(10, 1.5)).toBeCloseTo(1.2453, 4);
    expect(fillRotationZoom(-10, 2 / 3)).toBeCloseTo(1.2453, 4);
    expect(fillRotationZoom(0, 1.5)).toBe(1);
  });

  it("frames a quarter-turned landscape image by its inverted aspect, centred", () => {
    expect(fitBox(2 / 3, { width: 1200, height: 600 })).toEqual({ width: 400, height: 600, left: 400, top: 0 });
    expect(fitBox(1.5, { width: 600, height: 600 })).toEqual({ width: 600, height: 400, left: 0, top: 100 });
    expect(fitBox(1.5, { width: 0, height: 600 })).toEqual({ width: 0, height: 0, left: 0, top: 0 });
  });

  it("lays a crop out as the largest crop frame with the whole image box behind it", () => {
    const layout = croppedLayout({ x: 0.25, y: 0.5, width: 0.5, height: 0.5 }, 1.5, 1000, 1000)!;
    // Crop aspect 0.5 × 1.5 / 0.5 = 1.5 → 1000 × 666.7 centred.
    expect(layout.frame.width).toBeCloseTo(1000);
    expect(layout.frame.height).toBeCloseTo(666.667, 2);
    expect(layout.frame.top).toBeCloseTo(166.667, 2);
    expect(layout.image.width).toBeCloseTo(2000);
    expect(layout.image.height).toBeCloseTo(1333.333, 2);
    expect(layout.image.left).toBeCloseTo(-500);
    expect(layout.image.top).toBeCloseTo(-666.667, 2);
    expect(croppedLayout({ x: 0, y: 0, width: 1, height: 1 }, 1.5, 0, 100)).toBeNull();
  });
});

describe("zoom and pan limits", () => {
  it("keeps the zoom in 1..8", () => {
    expect(clampZoom(0.5)).toBe(1);
    expect(clampZoom(8 * 1.25)).toBe(8);
    expect(clampZoom(3)).toBe(3);
  });

  it("clamps the pan to the overhang of the zoomed frame, none at fit", () => {
    const view = { width: 1000, height: 800 };
    const frame = { width: 1000, height: 600 };
    expect(clampPan({ x: 50, y: 50 }, 1, view, frame)).toEqual({ x: 0, y: 0 });
    expect(clampPan({ x: 5000, y: -5000 }, 2, view, frame)).toEqual({ x: 500, y: -200 });
    expect(clampPan({ x: 10, y: 100 }, 1.2, view, frame)).toEqual({ x: 10, y: 0 });
  });

  it("keeps the anchored point under the pointer", () => {
    const anchor = { x: 120, y: -40 };
    const pan = { x: 10, y: 20 };
    const next = anchoredPan(pan, anchor, 2, 2.5);
    // A point p of the picture shows at pan + p × zoom; the one under the anchor stays there.
    const p = { x: (anchor.x - pan.x) / 2, y: (anchor.y - pan.y) / 2 };
    expect(next.x + p.x * 2.5).toBeCloseTo(anchor.x);
    expect(next.y + p.y * 2.5).toBeCloseTo(anchor.y);
  });

  it("finds 100 % from the natural pixels across the shown picture", () => {
    expect(actualPixelsZoom(4000, 1000)).toBe(4);
    expect(actualPixelsZoom(20000, 1000)).toBe(8);
    expect(actualPixelsZoom(500, 1000)).toBe(1);
    expect(actualPixelsZoom(null, 1000)).toBe(2);
    expect(zoomPercent(2, 1000, 4000)).toBe(50);
    expect(zoomPercent(2, 1000, null)).toBe(200);
  });

  it("knows a full-size Nikon render from its preview", () => {
    expect(isNikonRenderSource(`asset://localhost/${encodeURIComponent("/c/nikon-0123456789abcdef.png")}`)).toBe(true);
    expect(isNikonRenderSource("/c/nikon-preview-0123456789abcdef.png")).toBe(false);
    expect(isNikonRenderSource("/c/nikon-0123.png")).toBe(false);
    expect(isNikonRenderSource(null)).toBe(false);
  });
});
