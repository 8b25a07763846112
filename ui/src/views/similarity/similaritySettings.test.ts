import { beforeEach, describe, expect, it } from "vitest";
import { changeAlgorithm, changeHashSize, thresholdFromInput } from "./SimilaritySettingsTab";
import { groupingOptions, INITIAL_CONDITIONS, metresFromInput, minutesFromInput, secondsFromInput } from "./groupingRun";
import {
  defaultSimilaritySettings,
  loadSimilaritySettings,
  modeSettings,
  parseSimilaritySettings,
  saveSimilaritySettings,
  SIMILARITY_SETTINGS_KEY,
  thresholdRange,
} from "./similaritySettings";

beforeEach(() => localStorage.clear());

describe("similarity settings", () => {
  it("gives the defaults when nothing readable is stored", () => {
    expect(loadSimilaritySettings()).toEqual(defaultSimilaritySettings());
    localStorage.setItem(SIMILARITY_SETTINGS_KEY, "{not json");
    expect(loadSimilaritySettings()).toEqual(defaultSimilaritySettings());
  });

  it("normalises each stored mode", () => {
    const s = parseSimilaritySettings({
      version: 3,
      standard: { algorithm: "pHash", hashSize: 12, threshold: 500 },
      precise: { algorithm: "wHash", hashSize: "big", threshold: "x" },
      high: { algorithm: "exifGps" },
      exact: { algorithm: "dHash", hashSize: 32, threshold: 9 },
    });
    expect(s.standard).toEqual({ algorithm: "doubleGradient", hashSize: 16, threshold: 144 });
    expect(s.precise).toEqual({ algorithm: "vertGradient", hashSize: 8, threshold: 0 });
    expect(s.high).toEqual({ algorithm: "exifGps", hashSize: 8, threshold: 96 });
    expect(s.exact).toEqual({ algorithm: "exact", hashSize: 8, threshold: 0 });
  });

  it("raises the old MobileNetV3 thresholds of earlier versions", () => {
    const old = { standard: { algorithm: "aiCosine", threshold: 90 }, precise: { algorithm: "aiCosine", threshold: 95 } };
    expect(parseSimilaritySettings(old).standard.threshold).toBe(96);
    expect(parseSimilaritySettings({ ...old, version: 2 }).precise.threshold).toBe(96);
    expect(parseSimilaritySettings({ ...old, version: 3 }).standard.threshold).toBe(90);
    expect(parseSimilaritySettings({ high: { algorithm: "aiCosine", threshold: 90 } }).high.threshold).toBe(90);
  });

  it("stores the three modes with version 3 and reads them back", () => {
    const s = defaultSimilaritySettings();
    s.standard = { algorithm: "aHash", hashSize: 16, threshold: 40 };
    saveSimilaritySettings(s);
    const stored = JSON.parse(localStorage.getItem(SIMILARITY_SETTINGS_KEY)!);
    expect(Object.keys(stored)).toEqual(["standard", "precise", "high", "version"]);
    expect(stored.version).toBe(3);
    expect(loadSimilaritySettings()).toEqual(s);
  });

  it("converts thresholds between algorithms and hash sizes", () => {
    const dHash = { algorithm: "dHash" as const, hashSize: 8, threshold: 14 };
    expect(changeHashSize(dHash, 16)).toEqual({ algorithm: "dHash", hashSize: 16, threshold: 56 });
    expect(changeAlgorithm(dHash, "aHash").threshold).toBe(14);
    expect(changeAlgorithm(dHash, "aiCosine").threshold).toBe(96);
    expect(changeAlgorithm(dHash, "doubleGradient").threshold).toBe(9); // 14 × 40 / 64
    expect(changeAlgorithm({ algorithm: "exifGps", hashSize: 8, threshold: 70000 }, "exifGps").threshold).toBe(50000);
    expect(thresholdRange("dHash", 8).defaultValue).toBe(14);
    expect(thresholdRange("doubleGradient", 32)).toEqual({ min: 0, max: 544, defaultValue: 119 });
    expect(thresholdFromInput("", { algorithm: "aiCosine", hashSize: 8, threshold: 96 })).toBe(50);
    expect(thresholdFromInput("0", { algorithm: "exifDateTime", hashSize: 8, threshold: 5 })).toBe(1);
    expect(thresholdFromInput("120", { algorithm: "aiCosine", hashSize: 8, threshold: 96 })).toBe(99);
  });
});

describe("grouping options", () => {
  it("sends the mode's settings and the conditions that are on", () => {
    const standard = modeSettings(defaultSimilaritySettings(), "standard");
    expect(groupingOptions(standard, INITIAL_CONDITIONS)).toEqual({
      algorithm: "dHash",
      hashSize: 8,
      threshold: 14,
      exifTimeWindowSeconds: 15,
    });
    expect(groupingOptions(standard, { ...INITIAL_CONDITIONS, seconds: 0 }).exifTimeWindowSeconds).toBe(0);
    expect(groupingOptions(standard, { ...INITIAL_CONDITIONS, timeOn: false, locationOn: true })).toEqual({
      algorithm: "dHash",
      hashSize: 8,
      threshold: 14,
      exifGpsRadiusMeters: 500,
    });
    expect(modeSettings(defaultSimilaritySettings(), "exact")).toEqual({ algorithm: "exact", hashSize: 8, threshold: 0 });
  });

  it("reads the condition fields with their limits", () => {
    expect(secondsFromInput("75")).toBe(59);
    expect(metresFromInput("-3")).toBe(1);
    expect(metresFromInput("")).toBe(1);
    expect(minutesFromInput("abc")).toBe(0);
    expect(minutesFromInput("2000")).toBe(2000);
  });
});
