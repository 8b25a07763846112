import { describe, expect, it } from "vitest";
import {
  defaultDevelop,
  developFilter,
  emptyMeta,
  isDefaultMeta,
  isNikonRaw,
  isRaw,
  markKey,
  normalizeMeta,
  toSidecarRecord,
} from "./meta";

describe("normalizeMeta", () => {
  it("gives the empty meta for null and for anything that is not a record", () => {
    expect(normalizeMeta(null)).toEqual(emptyMeta());
    expect(normalizeMeta("text")).toEqual(emptyMeta());
  });

  it.each([
    [9, 5],
    [-2, 0],
    [2.6, 3],
    [4.4, 4],
    [Number.NaN, 0],
    [Number.POSITIVE_INFINITY, 0],
    ["3", 0],
    [undefined, 0],
  ])("rating %s becomes %s", (rating, expected) => {
    expect(normalizeMeta({ rating }).rating).toBe(expected);
  });

  it("keeps only picked or rejected and a text label", () => {
    expect(normalizeMeta({ selectionStatus: "maybe" }).selectionStatus).toBe("none");
    expect(normalizeMeta({ selectionStatus: "rejected" }).selectionStatus).toBe("rejected");
    expect(normalizeMeta({ label: "red" }).label).toBe("red");
    expect(normalizeMeta({ label: 3 }).label).toBeNull();
  });

  it("lays the record's develop over the defaults and fills the transform member by member", () => {
    const meta = normalizeMeta({
      develop: { exposure: 1.5, nikon: { exposure: 0.3, whiteBalance: 2, pictureControl: 1, noiseReduction: 1, activeDLighting: 1 } },
      transform: { rotation: 2, crop: null },
    });
    expect(meta.develop).toEqual({
      ...defaultDevelop(),
      exposure: 1.5,
      nikon: { exposure: 0.3, whiteBalance: 2, pictureControl: 1, noiseReduction: 1, activeDLighting: 1 },
    });
    expect(meta.transform).toEqual({ rotation: 2, orientationRotation: 0, crop: null, fillRotation: true });
    expect("nikon" in normalizeMeta({ develop: { exposure: 1 } }).develop).toBe(false);
  });

  it("gives fresh defaults each time", () => {
    const a = normalizeMeta(null);
    a.develop.exposure = 3;
    expect(normalizeMeta(null).develop.exposure).toBe(0);
  });
});

describe("sidecar record and default meta", () => {
  it("writes the record's members in order with version 2", () => {
    expect(Object.keys(toSidecarRecord(emptyMeta()))).toEqual([
      "rating", "label", "selectionStatus", "develop", "transform", "version",
    ]);
    expect(toSidecarRecord(emptyMeta()).version).toBe(2);
  });

  it("counts fill rotation and default Nikon settings as default, any other change not", () => {
    const meta = emptyMeta();
    expect(isDefaultMeta(meta)).toBe(true);
    expect(isDefaultMeta({ ...meta, transform: { ...meta.transform, fillRotation: false } })).toBe(true);
    const nikon = { exposure: 0, whiteBalance: 1, pictureControl: 1, noiseReduction: 1, activeDLighting: 1 };
    expect(isDefaultMeta({ ...meta, develop: { ...meta.develop, nikon } })).toBe(true);
    const changes = [
      { rating: 1 },
      { label: "red" },
      { selectionStatus: "picked" as const },
      { develop: { ...meta.develop, nikon: { ...nikon, whiteBalance: 2 } } },
      { develop: { ...meta.develop, toneProfile: "vivid" } },
      { develop: { ...meta.develop, highlightProtection: 10 } },
      { transform: { ...meta.transform, crop: { x: 0, y: 0, width: 1, height: 1 } } },
      { transform: { ...meta.transform, orientationRotation: 90 } },
    ];
    for (const change of changes) expect(isDefaultMeta({ ...meta, ...change }), JSON.stringify(change)).toBe(false);
  });

  it("builds the mark key from rating, label and status", () => {
    expect(markKey({ rating: 3, label: "red", selectionStatus: "picked" })).toBe("3:red:picked");
    expect(markKey(emptyMeta())).toBe("0::none");
  });
});

describe("developFilter", () => {
  it("prints the default develop as neutral", () => {
    expect(developFilter(defaultDevelop())).toBe("brightness(1.000) contrast(1.000) saturate(1.000)");
  });

  it("combines exposure, tone, highlight protection and the profile factors", () => {
    const develop = { ...defaultDevelop(), exposure: 1, highlights: 10, shadows: 20, contrast: 5, saturation: -50, highlightProtection: 100, toneProfile: "vivid" };
    // B = 2 × (1 + 2/100) × 1.02 × 0.85, C = (1 + 2/100) × 1.08, S = 0.5 × 1.14
    expect(developFilter(develop)).toBe("brightness(1.769) contrast(1.102) saturate(0.570)");
    expect(developFilter({ ...defaultDevelop(), toneProfile: "unknown" })).toBe(developFilter(defaultDevelop()));
  });
});

describe("file kinds", () => {
  it.each([
    ["/p/a.CR3", true, false],
    ["/p/a.nef", true, true],
    ["/p/a.NrW", true, true],
    ["/p/a.3fr", true, false],
    ["/p/a.jpg", false, false],
    ["/p/nef", false, false],
    ["/p.nef/a", false, false],
  ])("%s: raw %s, Nikon raw %s", (path, raw, nikon) => {
    expect(isRaw(path)).toBe(raw);
    expect(isNikonRaw(path)).toBe(nikon);
  });
});
