import { readdirSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  detectLanguage,
  readLanguageMode,
  resolveLanguage,
  storeLanguageMode,
  translate,
  LANGUAGE_MODE_KEY,
} from "./language";
import { TEXTS } from "./texts";

const placeholdersOf = (text: string) => [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]).sort();
const keys = Object.keys(TEXTS.ja);
const SOURCE_ROOT = join(dirname(fileURLToPath(import.meta.url)), "..");

describe("text table", () => {
  it("holds the same keys in both languages, with dotted camelCase names", () => {
    expect(Object.keys(TEXTS.en).sort()).toEqual([...keys].sort());
    const irregular = keys.filter((key) => !/^[a-z][A-Za-z]*(\.([A-Za-z][A-Za-z0-9]*|[0-9]+))+$/.test(key));
    expect(irregular).toEqual(["updates.restart-required"]);
  });

  it("has a text for every key that the screens ask for by name", () => {
    const sources = readdirSync(SOURCE_ROOT, { recursive: true, encoding: "utf8" }).filter(
      (file) => /\.tsx?$/.test(file) && !/\.test\.tsx?$/.test(file),
    );
    const asked = sources.flatMap((file) =>
      [...readFileSync(join(SOURCE_ROOT, file), "utf8").matchAll(/\bt\(\s*"([^"]+)"/g)].map((m) => ({ file, key: m[1] })),
    );
    expect(asked.length).toBeGreaterThan(0);
    expect(asked.filter(({ key }) => !(key in TEXTS.ja))).toEqual([]);
  });

  it("gives both texts of a key the same placeholders and uses braces for nothing else", () => {
    for (const key of keys) {
      const ja = TEXTS.ja[key as keyof typeof TEXTS.ja];
      const en = TEXTS.en[key as keyof typeof TEXTS.en];
      expect(placeholdersOf(ja), key).toEqual(placeholdersOf(en));
      for (const text of [ja, en]) expect(text.replace(/\{[A-Za-z0-9_]+\}/g, ""), key).not.toMatch(/[{}]/);
    }
  });

  it("puts each placeholder in exactly the keys that are given its value", () => {
    const byPlaceholder: Record<string, string[]> = {};
    for (const key of keys) {
      for (const name of placeholdersOf(TEXTS.ja[key as keyof typeof TEXTS.ja])) {
        (byPlaceholder[name] ??= []).push(key);
      }
    }
    for (const list of Object.values(byPlaceholder)) list.sort();
    expect(byPlaceholder).toEqual({
      version: ["updates.available", "updates.confirm", "updates.downloading", "updates.installing"],
      count: [
        "develop.copyAllConfirm", "metadata.targetCount", "nksc.clearWarning", "nksc.completed", "nksc.count",
        "nksc.failed", "nksc.notExported", "nksc.skipped", "thumbMenu.target", "top.bulkExport", "top.groupMatched",
        "top.menu.trashCount", "top.trashConfirm", "xmp.completed", "xmp.count",
      ],
      rating: ["filter.ratingAria"],
      label: ["filter.labelAria"],
      size: ["settings.similarity.model.notDownloaded", "similar.model.confirm"],
      percent: ["settings.similarity.model.downloading"],
      name: ["status.saveFailed"],
      error: ["status.saveFailed"],
      reason: ["updates.reason"],
    });
  });

  it("covers every key that a screen composes from its vocabulary", () => {
    const composed = [
      ...["idle", "checking", "current", "available", "downloading", "waiting", "preparing", "installing",
        "restart-required", "error"].map((phase) => `updates.${phase}`),
      ...["scan", "metadata", "takenAt", "sort", "sidecar", "focus", "grouping", "modelDownload"].map((s) => `loading.${s}`),
      ...["notifications", "autoUpdate"].map((p) => `settings.updates.${p}`),
      ...["red", "yellow", "green", "blue", "purple"].flatMap((c) => [`color.${c}`, `thumbMenu.label.${c}`]),
      ...["navigate", "rating", "label", "exposure", "rotation", "view"].map((c) => `kb.category.${c}`),
    ];
    expect(composed.filter((key) => !(key in TEXTS.ja))).toEqual([]);
  });

  it("keeps the texts that are empty or the same in both languages", () => {
    expect(TEXTS.ja["updates.idle"]).toBe("");
    expect(TEXTS.en["updates.idle"]).toBe("");
    for (const key of ["top.language.en", "panel.exif", "settings.cache.maxSizeUnit", "settings.similarity.unit.meters",
      "settings.language.en"] as const) {
      expect(TEXTS.ja[key], key).toBe(TEXTS.en[key]);
    }
    const emptyElsewhere = (Object.keys(TEXTS.ja) as (keyof typeof TEXTS.ja)[]).filter(
      (key) => key !== "updates.idle" && (TEXTS.ja[key] === "" || TEXTS.en[key] === ""),
    );
    expect(emptyElsewhere).toEqual([]);
  });
});

describe("translate", () => {
  it.each([
    ["en", "xmp.count", { count: 0 }, "Images: 0"],
    ["ja", "updates.confirm", undefined, "最新版（v{version}）にアップデートしますか？"],
    ["ja", "updates.available", {}, "v{version} が公開されています"],
    ["en", "updates.available", { version: "" }, "v is available"],
    ["en", "top.groupMatched", { count: "{count}" }, "{count} groups found"],
    ["en", "filter.ratingAria", { rating: 3, unused: "x" }, "At least 3 stars"],
    ["en", "updates.downloading", { version: null }, "Downloading v{version}…"],
    ["ja", "kb.category.selection", undefined, ""],
    ["en", "loading.unknownStage", { count: 1 }, ""],
  ] as const)("%s %s %j gives %j", (language, key, params, expected) => {
    expect(translate(language, key, params)).toBe(expected);
  });
});

describe("language choice", () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
    localStorage.clear();
  });

  const preferring = (languages: string[], language: string) => {
    vi.spyOn(navigator, "languages", "get").mockReturnValue(languages);
    vi.spyOn(navigator, "language", "get").mockReturnValue(language);
  };

  it.each([
    [["en-US", "ja"], "en-US", "ja"],
    [["en-US", "ja-JP"], "en-US", "ja"],
    [["JA-jp"], "ja", "ja"],
    [[], "ja-JP", "ja"],
    [[], "fr", "en"],
    [["de", "en"], "de", "en"],
  ])("preferred %j (primary %s) resolves to %s", (languages, primary, expected) => {
    preferring(languages, primary);
    expect(detectLanguage()).toBe(expected);
    expect(resolveLanguage("system")).toBe(expected);
  });

  it("uses Japanese without a navigator and follows an explicit mode", () => {
    vi.stubGlobal("navigator", undefined);
    expect(detectLanguage()).toBe("ja");
    expect(resolveLanguage("en")).toBe("en");
  });

  it("reads only the three modes from storage and never rewrites a bad value", () => {
    expect(readLanguageMode()).toBe("system");
    localStorage.setItem(LANGUAGE_MODE_KEY, "EN");
    expect(readLanguageMode()).toBe("system");
    expect(localStorage.getItem(LANGUAGE_MODE_KEY)).toBe("EN");
    storeLanguageMode("en");
    expect(readLanguageMode()).toBe("en");
  });

  it("reads system and stores nothing when storage refuses access", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("denied");
    });
    expect(() => storeLanguageMode("ja")).not.toThrow();
    expect(readLanguageMode()).toBe("system");
  });
});
