// The front end's frame: the main window in either language, an unknown view falling back to
// the main view, one window per label with the window table's titles, and the language switch
// reaching every window and the native menu.

import assert from "node:assert/strict";
import { after, describe, it } from "node:test";

import { Program, makeHome, removeHome, withScreenshot } from "../lib/harness.mjs";

const SETTINGS_MENU_HANDLE = 5;

let program;
const homes = [];
const test = (name, body) => it(name, withScreenshot(() => program, name, body));
const windowState = (label) => program.test("windowState", { label });

async function startIn(name, env = {}) {
  const home = makeHome(name);
  homes.push(home);
  program = await Program.start(home, { env });
  return home;
}

/** The main window's language as the page shows it: its document language and a pane title. */
const mainTexts = () =>
  program.page(async () => {
    await new Promise((resolve) => requestAnimationFrame(resolve));
    const titles = [...document.querySelectorAll(".l-app__left .p-pane-header__title")].map((e) => e.textContent);
    return { lang: document.documentElement.lang, layout: !!document.querySelector(".l-app"), titles };
  });

describe("front-end frame", () => {
  after(async () => {
    await program?.stop();
    for (const home of homes) removeHome(home);
  });

  test("the main window shows Japanese texts when the system language is Japanese", async () => {
    await startIn("lang-ja", { LANGUAGE: "ja", LANG: "ja_JP.UTF-8" });
    const texts = await program.until(async () => {
      const t = await mainTexts();
      return t.titles.length > 0 && t;
    }, "the main layout");
    assert.equal(texts.lang, "ja");
    assert.ok(texts.titles.includes("フォルダ"), JSON.stringify(texts.titles));
    assert.equal((await program.test("menuLabels")).bar[1], "編集");
  });

  test("an unknown view shows the main view", async () => {
    await program.page(async () => {
      location.href = "app://localhost/?view=xyz";
    }).catch(() => {});
    await program.switchTo("main");
    const texts = await program.until(async () => {
      const t = await mainTexts();
      return t.layout && (await program.page(async () => location.search)) === "?view=xyz" && t;
    }, "the main view at ?view=xyz");
    assert.ok(texts.titles.includes("フォルダ"));
  });

  test("opening settings, compare and the contact sheet twice keeps one window per label with its title", async () => {
    for (let i = 0; i < 2; i++) await program.test("menuActivate", { handle: SETTINGS_MENU_HANDLE });
    await program.switchTo("main");
    await program.page(async () => {
      const w = window.__quorvelWindows;
      await w.openCompareWindow();
      await w.openCompareWindow();
      await w.openContactSheetWindow();
      await w.openContactSheetWindow();
    });
    await program.until(async () => (await program.test("labels")).length === 4, "four windows");
    const labels = await program.test("labels");
    assert.deepEqual([...labels].sort(), ["compare", "contact-sheet", "main", "settings"]);
    const titles = {};
    for (const label of ["settings", "compare", "contact-sheet"]) titles[label] = (await windowState(label)).title;
    assert.deepEqual(titles, {
      settings: "設定 — Quorvel",
      compare: "比較 — Quorvel",
      "contact-sheet": "コンタクトシート — Quorvel",
    });
    const handles = await program.driver.getAllWindowHandles();
    assert.equal(handles.length, 4);
    // Every page is up (and follows language changes) before the next test changes the language.
    for (const label of ["settings", "compare", "contact-sheet"]) {
      await program.switchTo(label, { ms: 30000 });
      // A view that throws while rendering leaves its root empty.
      await program.until(() => program.page(async () => document.getElementById("root").childElementCount > 0), `${label} drawn`);
    }
  });

  test("a language chosen in one window relabels every window and its native menu", async () => {
    await program.switchTo("settings");
    // The settings window stores the choice and tells every window, as its language tab does.
    await program.page(async (b) => {
      localStorage.setItem("orbisk:language-mode", "en");
      await b.emit("language-mode-changed", "en");
    });
    await program.switchTo("main");
    await program.until(async () => (await mainTexts()).lang === "en", "main in English");
    assert.ok((await mainTexts()).titles.includes("Folders"));
    await program.until(async () => (await program.test("menuLabels")).bar[1] === "Edit", "main's menu in English", 30000);
    await program.switchTo("compare");
    await program.until(async () => (await program.test("menuLabels")).bar[1] === "Edit", "compare's menu in English", 30000);
    await program.stop();
    program = null;
  });

  test("the main window shows English texts when the system language is English", async () => {
    await startIn("lang-en", { LANGUAGE: "en", LANG: "en_US.UTF-8" });
    const texts = await program.until(async () => {
      const t = await mainTexts();
      return t.titles.length > 0 && t;
    }, "the main layout");
    assert.equal(texts.lang, "en");
    assert.ok(texts.titles.includes("Folders"), JSON.stringify(texts.titles));
    assert.equal((await program.test("menuLabels")).bar[1], "Edit");
    await program.stop();
    program = null;
  });
});
