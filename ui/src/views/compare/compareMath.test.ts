import { describe, expect, it } from "vitest";
import { compareImages, fileName, wheelZoom } from "./compareMath";

describe("compare window", () => {
  it("shows the first four checked images in checked order, else the current image", () => {
    const checked = new Set(["/f", "/b", "/c", "/a", "/e", "/d"]);
    expect(compareImages(checked, "/x")).toEqual(["/f", "/b", "/c", "/a"]);
    expect(compareImages(new Set(), "/x")).toEqual(["/x"]);
    expect(compareImages(new Set(), undefined)).toEqual([]);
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
