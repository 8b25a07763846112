import { describe, expect, it } from "vitest";
import { compareCandidates, compareImages, countText, fileName, fitScale, wheelZoom, zoomText } from "./compareMath";

describe("compare window", () => {
  it("shows the first four checked images in checked order, else the current image", () => {
    const checked = new Set(["/f", "/b", "/c", "/a", "/e", "/d"]);
    expect(compareImages(compareCandidates(checked, "/x"))).toEqual(["/f", "/b", "/c", "/a"]);
    expect(compareImages(compareCandidates(new Set(), "/x"))).toEqual(["/x"]);
    expect(compareImages(compareCandidates(new Set(), undefined))).toEqual([]);
  });

  it("says when it leaves checked images out", () => {
    expect(countText(6, 4)).toBe("6 枚中 先頭 4 枚を表示");
    expect(countText(4, 4)).toBe("4 枚");
    expect(countText(0, 0)).toBe("0 枚");
  });

  it("gives the zoom as the share of the photos' own pixels shown, fit at 1", () => {
    // A 4000 × 3000 photo in a 700 × 400 tile is fitted by its height: 400 / 3000.
    const fit = fitScale({ width: 700, height: 400 }, { w: 4000, h: 3000 })!;
    expect(fit).toBeCloseTo(400 / 3000);
    expect(zoomText(1, [fit])).toBe("フィット");
    expect(zoomText(1.2 ** 3, [fit])).toBe("23%");
    expect(zoomText(7.5, [fit, 0.2])).toBe("100–150%");
    expect(zoomText(2, [])).toBeNull();
    expect(fitScale({ width: 0, height: 400 }, { w: 4000, h: 3000 })).toBeNull();
  });

  it("zooms by 1.2 per wheel step within 1..8", () => {
    let zoom = 1;
    for (let i = 0; i < 11; i++) zoom = wheelZoom(zoom, -100);
    expect(zoom).toBeCloseTo(7.43, 2);
    expect(wheelZoom(zoom, -100)).toBe(8);
    expect(wheelZoom(1, 100)).toBe(1);
    expect(wheelZoom(2.4, 100)).toBeCloseTo(2);
  });

  it("captions a tile with the last path element", () => {
    expect(fileName("C:\\photos\\a.jpg")).toBe("a.jpg");
    expect(fileName("/p/b.NEF")).toBe("b.NEF");
  });
});
