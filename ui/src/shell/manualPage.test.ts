import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { JSDOM } from "jsdom";
import { describe, expect, it } from "vitest";
import { TEXTS, type Language } from "../i18n/texts";

const page = readFileSync(join(process.cwd(), "manual/index.html"), "utf8");

function open(options: { query?: string; stored?: string; languages: string[] }) {
  const dom = new JSDOM(page, {
    url: `http://localhost/manual/index.html${options.query ?? ""}`,
    runScripts: "dangerously",
    beforeParse(window) {
      if (options.stored !== undefined) window.localStorage.setItem("orbisk:language-mode", options.stored);
      Object.defineProperty(window.navigator, "languages", { value: options.languages });
    },
  });
  return dom.window;
}

describe("manual page", () => {
  it("starts in the language of the query, then the stored mode, then the preferred languages", () => {
    const cases: [Parameters<typeof open>[0], string][] = [
      [{ query: "?lang=en", stored: "ja", languages: ["ja-JP"] }, "en"],
      [{ query: "?lang=fr", stored: "en", languages: ["ja-JP"] }, "en"],
      [{ stored: "system", languages: ["en-US", "ja-JP"] }, "ja"],
      [{ stored: "system", languages: ["en-US"] }, "en"],
      [{ stored: "bogus", languages: ["en-GB"] }, "en"],
    ];
    for (const [options, lang] of cases) {
      const window = open(options);
      expect(window.document.documentElement.lang, JSON.stringify(options)).toBe(lang);
      expect(window.document.title).toBe(lang === "en" ? "Quorvel Manual" : "Quorvel マニュアル");
    }
  });

  it("switches on a button without storing, and follows the stored mode of other windows", () => {
    const window = open({ stored: "ja", languages: ["en-US"] });
    const en = window.document.querySelector<HTMLButtonElement>('nav .lang-btn[data-set-lang="en"]')!;
    en.click();
    expect(window.document.documentElement.lang).toBe("en");
    expect(en.classList.contains("active")).toBe(true);
    expect(window.localStorage.getItem("orbisk:language-mode")).toBe("ja");
    window.dispatchEvent(new window.StorageEvent("storage", { key: "orbisk:language-mode", newValue: "ja" }));
    expect(window.document.documentElement.lang).toBe("ja");
    window.dispatchEvent(new window.StorageEvent("storage", { key: "orbisk:language-mode", newValue: "system" }));
    expect(window.document.documentElement.lang).toBe("en");
  });

  it("carries twelve parallel sections in each language", () => {
    const window = open({ languages: ["ja"] });
    const ids = (lang: string) =>
      [...window.document.querySelectorAll(`main > [data-lang="${lang}"] > h2`)].map((h) => h.id);
    expect(ids("ja")).toEqual(["start", "screen", "browse", "select", "multi", "filter", "focus", "similar", "edit", "export", "data", "shortcuts"]);
    expect(ids("en")).toEqual(ids("ja").map((id) => `en-${id}`));
    const count = (lang: string, selector: string) => window.document.querySelectorAll(`main > [data-lang="${lang}"] ${selector}`).length;
    for (const selector of ["h3", "table", ".note", ".warn"]) expect(count("en", selector), selector).toBe(count("ja", selector));
  });

  it("sets in bold only names of controls that the program shows", () => {
    // The labels that views write directly (Japanese in both languages): quoted, or the whole
    // text of an element, in the front end's sources.
    const sources = (readdirSync(join(process.cwd(), "src"), { recursive: true }) as string[])
      .filter((file) => /\.tsx?$/.test(file) && !/\.test\.tsx?$/.test(file) && !file.endsWith("texts.ts"))
      .map((file) => readFileSync(join(process.cwd(), "src", file), "utf8"))
      .join("\n");
    const fixed = new Set([...sources.matchAll(/"([^"\n]+)"|>([^<>{}\n]+)<|^\s*([^<>{}\n]+?)\s*$/gm)].map((m) => (m[1] ?? m[2] ?? m[3]).trim()));
    const document = new JSDOM(page).window.document;
    for (const lang of ["ja", "en"] as Language[]) {
      const table = new Set(Object.values(TEXTS[lang]));
      const names = [...document.querySelectorAll(`main > [data-lang="${lang}"] b`)].map((b) => b.textContent!);
      expect(names.length, lang).toBeGreaterThan(40);
      const unknown = names.filter((name) => !table.has(name) && !fixed.has(name));
      expect(unknown, lang).toEqual([]);
    }
  });
});
