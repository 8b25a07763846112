// Every control can be seen and reached at the windows' default sizes, in Japanese and in
// English: the top bars of the main and contact-sheet windows with images checked and with
// messages shown, the dialogs of the top bar, the update badge's detail in every state of a
// manual check, the folder tree's glyph, the settings window's model row and the Nikon develop
// panel. A control counts as reachable when the element at its centre is the control itself
// (or inside it). Every state leaves a screenshot in the output folder (in-view-*.png).

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { writePng } from "../lib/fixtures.mjs";
import { Program, makeHome, removeHome, withScreenshot } from "../lib/harness.mjs";
import { clickText, unreachable as viewUnreachable } from "../lib/view.mjs";
import { startUpdateServer } from "../lib/update-server.mjs";

const SETTINGS_MENU_HANDLE = 5;
const NEF_FIXTURE_TOOL = path.join(path.dirname(process.env.E2E_PROGRAM ?? "."), "tests", "nefhost", "make-nef-fixture");

// The few texts the test clicks by, in the order ja, en.
const TEXTS = {
  moreActions: ["その他の操作", "More actions"],
  xmp: ["XMP書き出し…", "Export XMP…"],
  nksc: ["NX Studio用の編集情報出力…", "Export Edits for NX Studio…"],
  backup: ["バックアップ / 復元…", "Backup / Restore…"],
  overwrite: ["上書き保存…", "Overwrite…"],
  overwriteConfirm: ["上書き保存", "Overwrite"],
  organize: ["選択画像を移動…", "Move Selected Images…"],
  export: ["書き出し", "Export"],
  selectAll: ["全選択", "Select All"],
  groupSimilar: ["類似グループ化", "Group Similar"],
  yes: ["はい", "Yes"],
  no: ["いいえ", "No"],
  later: ["あとで", "Later"],
  updateError: [
    "更新を完了できませんでした。手動で再確認するか配布ページをご確認ください",
    "Could not complete the update. Check again manually or visit the download page",
  ],
  close: ["閉じる", "Close"],
  similarityTab: ["類似判定", "Similarity"],
};

// ---- the photo folder --------------------------------------------------------------------------

function makeShoot(folder) {
  for (let i = 0; i < 4; i++) writePng(path.join(folder, `frame${i}.png`), 320, 200, [60 * i, 120, 200, 255]);
  // Not a picture: overwriting it fails, which puts an error into the top bar.
  fs.writeFileSync(path.join(folder, "broken.png"), "not a picture");
  // A Nikon file whose camera does not offer the white balance its record asks for.
  const made = spawnSync(NEF_FIXTURE_TOOL, [path.join(folder, "nikon.nef"), "NIKON COOLPIX P1000"]);
  if (made.status !== 0) throw new Error(`${NEF_FIXTURE_TOOL}: ${made.stderr}`);
  fs.mkdirSync(path.join(folder, "quorvel"), { recursive: true });
  const nikon = { exposure: 0, whiteBalance: 514, pictureControl: 1, noiseReduction: 1, activeDLighting: 1 };
  fs.writeFileSync(path.join(folder, "quorvel", "nikon.nef.json"), JSON.stringify({ version: 2, develop: { nikon } }));
}

// ---- what the page shows -----------------------------------------------------------------------

const unreachable = (scope, controls, options) => viewUnreachable(program, scope, controls, options);

/**
 * Input fields under `scope` whose placeholder does not fit their text area (which a suggestion
 * list's indicator narrows): shown as the field's text for a moment, it must not scroll.
 */
const cutPlaceholders = (scope) =>
  program.page(async (_b, scopeSelector) => {
    return [...document.querySelectorAll(`${scopeSelector} input[placeholder]`)].flatMap((input) => {
      const value = input.value;
      input.value = input.placeholder;
      const overflow = input.scrollWidth - input.clientWidth;
      input.value = value;
      return overflow > 0 ? [`"${input.placeholder}" is cut by ${overflow} px`] : [];
    });
  }, scope);

/** Elements under `scope` whose text runs onto more than one line. */
const wrappedTexts = (scope) =>
  program.page(async (_b, selector) => {
    return [...document.querySelectorAll(selector)].flatMap((el) => {
      const range = document.createRange();
      range.selectNodeContents(el);
      const lines = new Set([...range.getClientRects()].map((r) => Math.round(r.top)));
      return lines.size > 1 ? [`"${el.textContent.trim()}" on ${lines.size} lines`] : [];
    });
  }, scope);

const state = () =>
  program.page(async () => {
    const s = window.__quorvelStores.main.getState();
    return { dir: s.currentDir, count: s.paths.length, checked: s.checkedPaths.size };
  });

const click = (selector, text) => clickText(program, selector, text);

const shown = (selector) => program.until(() => program.page(async (_b, css) => !!document.querySelector(css), selector), selector);
const gone = (selector) => program.until(() => program.page(async (_b, css) => !document.querySelector(css), selector), `${selector} to close`);
const pressEscape = () =>
  program.page(async () => {
    (document.activeElement ?? document.body).dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
  });

let program;
let server;
const homes = [];
const test = (name, body) => it(name, withScreenshot(() => program, `in-view-failure-${name}`, body));

/** Checks and screenshots one state; the misses of all checks are reported together. */
async function expectReachable(shot, checks) {
  const misses = [];
  for (const check of checks) misses.push(...(await check()));
  await program.screenshot(`in-view-${shot}`);
  assert.deepEqual(misses, [], `${shot}: ${misses.join("; ")}`);
}

const TOP_BAR_CONTROLS = "button, select, input";
const topBarChecks = () => [() => unreachable(".p-top-bar", TOP_BAR_CONTROLS), () => cutPlaceholders(".p-top-bar")];
const dialogChecks = (selector) => [() => unreachable(selector, `${selector}, button, select, input`, { scroll: true })];

for (const [index, lang] of ["ja", "en"].entries()) {
  const text = (key) => TEXTS[key][index];

  describe(`every control in view (${lang})`, () => {
    const home = makeHome(`in-view-${lang}`);
    homes.push(home);
    const shoot = path.join(home, "shoot");

    before(async () => {
      makeShoot(shoot);
      server ??= await startUpdateServer();
      server.version = "0.4.0";
      program = await Program.start(home, {
        env: {
          LANGUAGE: lang,
          LANG: lang === "ja" ? "ja_JP.UTF-8" : "en_US.UTF-8",
          ORBISK_TEST_UPDATE_ENDPOINT: server.endpoint,
          NO_PROXY: "127.0.0.1",
        },
      });
      await program.drop([shoot]);
      await program.until(async () => {
        const s = await state();
        return s.dir === shoot && s.count === 6;
      }, "the folder to open");
    });

    after(async () => {
      await program?.stop();
      program = null;
    });

    test(`the main window's top bar with every image checked (${lang})`, async () => {
      await click(".p-top-bar button", text("selectAll"));
      await program.until(async () => (await state()).checked === 6, "every image checked");
      await expectReachable(`${lang}-main-checked`, topBarChecks());
    });

    test(`the main window's top bar with a grouping message and an error (${lang})`, async () => {
      // A grouping leaves its message in row 2; a failed overwrite its error in row 1.
      await click(".p-top-bar button", text("groupSimilar"));
      await shown(".p-similarity-controls__message");
      await program.page(async () => {
        const s = window.__quorvelStores.main.getState();
        s.setCurrentIndex(s.paths.findIndex((p) => p.endsWith("broken.png")));
      });
      await click(".p-top-bar button", text("moreActions"));
      await click(".p-top-bar__popover button", text("overwrite"));
      await click(".p-confirm-dialog button", text("overwriteConfirm"));
      await shown(".p-top-bar__action-error");
      await expectReachable(`${lang}-main-messages`, topBarChecks());
    });

    test(`the more-actions menu and the top bar's dialogs (${lang})`, async () => {
      await click(".p-top-bar button", text("moreActions"));
      await expectReachable(`${lang}-more-actions`, [() => unreachable(".p-top-bar__popover", "button")]);
      // A second click closes the menu (Escape would also clear the checked images).
      await click(".p-top-bar button", text("moreActions"));
      const dialogs = [
        ["xmp", () => click(".p-top-bar button", text("moreActions")).then(() => click(".p-top-bar__popover button", text("xmp")))],
        ["nksc", () => click(".p-top-bar button", text("moreActions")).then(() => click(".p-top-bar__popover button", text("nksc")))],
        ["backup", () => click(".p-top-bar button", text("moreActions")).then(() => click(".p-top-bar__popover button", text("backup")))],
        ["move", () => click(".p-top-bar button", text("organize"))],
        ["export", () => click(".p-top-bar button", text("export"))],
      ];
      const misses = [];
      for (const [name, open] of dialogs) {
        await open();
        await shown(".c-modal");
        try {
          await expectReachable(`${lang}-dialog-${name}`, dialogChecks(".c-modal"));
        } catch (error) {
          misses.push(error.message);
        }
        await pressEscape();
        await gone(".c-modal");
      }
      assert.deepEqual(misses, []);
    });

    test(`the update badge's detail in every state of a manual check (${lang})`, async () => {
      const detail = ".p-update-badge__detail";
      // A manual check that finds the newer release asks first, with the focus on No.
      await shown(".p-update-badge__button");
      await program.page(async (b) => b.emitTo("main", "check-updates", null));
      await program.until(
        () => program.page(async (_b, css, yes) => [...document.querySelectorAll(`${css} button`)].some((b) => b.textContent === yes), detail, text("yes")),
        "the update question",
      );
      const focused = await program.page(async () => document.activeElement?.textContent);
      await expectReachable(`${lang}-update-question`, dialogChecks(detail));
      assert.equal(focused, text("no"));
      // Yes downloads the package, whose signature the program does not trust: the error state.
      await click(`${detail} button`, text("yes"));
      await click(".p-update-badge__button", text("updateError"));
      await shown(detail);
      const focusInside = await program.page(async (_b, css) => !!document.activeElement?.closest(css), detail);
      await expectReachable(`${lang}-update-error`, dialogChecks(detail));
      assert.ok(focusInside, "the opened detail has the focus");
      await click(`${detail} button`, text("later"));
      await gone(".p-update-badge");
      // Nothing newer: the manual check says so.
      server.version = "0.3.0";
      await program.page(async (b) => b.emitTo("main", "check-updates", null));
      await shown(detail);
      await expectReachable(`${lang}-update-current`, dialogChecks(detail));
      await click(`${detail} button`, text("close"));
      await gone(detail);
      server.version = "0.4.0";
    });

    test(`the folder tree's glyph and the Nikon develop panel (${lang})`, async () => {
      // The folder glyph of the tree draws in colour (a missing glyph draws as a plain box).
      const glyph = await program.page(async () => {
        const row = document.querySelector(".p-folder-explorer button[title]");
        const style = getComputedStyle(row);
        const canvas = document.createElement("canvas");
        canvas.width = canvas.height = 48;
        const context = canvas.getContext("2d");
        context.font = `32px ${style.fontFamily}`;
        context.fillStyle = "#fff";
        context.fillText("📁", 4, 40);
        const data = context.getImageData(0, 0, 48, 48).data;
        let coloured = 0;
        for (let i = 0; i < data.length; i += 4) {
          const [r, g, b] = [data[i], data[i + 1], data[i + 2]];
          if (Math.max(r, g, b) - Math.min(r, g, b) > 40) coloured++;
        }
        return { family: style.fontFamily, coloured };
      });
      await program.page(async () => {
        const s = window.__quorvelStores.main.getState();
        s.clearChecked();
        s.setCurrentIndex(s.paths.findIndex((p) => p.endsWith("nikon.nef")));
      });
      await program.until(
        () => program.page(async () => [...document.querySelectorAll(".p-nikon-develop option")].some((o) => o.disabled)),
        "the Nikon panel with the setting its camera lacks",
      );
      const outside = await program.page(async () => {
        const panel = document.querySelector(".p-nikon-develop");
        panel.scrollIntoView({ block: "nearest" });
        const pane = panel.closest(".p-pane-item__body") ?? panel.parentElement;
        const box = pane.getBoundingClientRect();
        return [...panel.querySelectorAll("*")].flatMap((el) => {
          const r = el.getBoundingClientRect();
          const out = r.width > 0 && (r.left < box.left - 0.5 || r.right > box.right + 0.5);
          return out ? [`${el.tagName} "${el.textContent.slice(0, 20)}" at ${Math.round(r.left)}..${Math.round(r.right)}, the pane ${Math.round(box.left)}..${Math.round(box.right)}`] : [];
        });
      });
      await expectReachable(`${lang}-explorer-and-nikon-panel`, [
        async () => (glyph.coloured > 20 ? [] : [`📁 draws without colour in ${glyph.family}`]),
        async () => outside,
        () => wrappedTexts(".p-nikon-develop .p-develop-panel__label"),
        () => unreachable(".p-nikon-develop", "select, button", { scroll: true }),
      ]);
    });

    test(`the contact sheet's top bar, at its default size and narrower (${lang})`, async () => {
      await program.page(async () => window.__quorvelStores.main.getState().selectAll());
      await program.page(async () => window.__quorvelWindows.openContactSheetWindow());
      await program.switchTo("contact-sheet", { ms: 30000 });
      await program.until(async () => (await state()).checked === 6, "the contact sheet to mirror the checked images");
      await shown(".p-contact-sheet .p-top-bar .p-filter-bar");
      await expectReachable(`${lang}-contact-sheet-checked`, topBarChecks());
      await click(".p-top-bar button", text("groupSimilar"));
      await program.until(() => program.page(async () => !window.__quorvelStores.progress.getState().grouping), "the grouping to end");
      await expectReachable(`${lang}-contact-sheet-messages`, topBarChecks());
      // Narrower than its default, row 2 scrolls sideways and shows that it does.
      await program.driver.manage().window().setRect({ width: 900, height: 700 });
      await program.until(() => program.page(async () => innerWidth === 900), "the narrower contact sheet");
      const row = await program.page(async () => {
        const second = document.querySelector(".p-top-bar__row--second");
        return { hidden: second.scrollWidth - second.clientWidth, bar: second.offsetHeight - second.clientHeight };
      });
      await program.screenshot(`in-view-${lang}-contact-sheet-narrow`);
      assert.ok(row.hidden > 0 && row.bar > 0, `row 2 of a narrow window: ${JSON.stringify(row)}`);
      await program.switchTo("main");
    });

    test(`the settings window's model row (${lang})`, async () => {
      await program.test("menuActivate", { handle: SETTINGS_MENU_HANDLE });
      await program.switchTo("settings", { ms: 30000 });
      await click(".p-settings__tab", text("similarityTab"));
      await program.until(() => program.page(async () => !!document.querySelector(".p-settings__model button")), "the model row");
      const plain = await program.page(async () =>
        [...document.querySelectorAll(".p-settings__model button")].flatMap((b) => {
          const style = getComputedStyle(b);
          const framed = style.backgroundColor !== "rgba(0, 0, 0, 0)" || parseFloat(style.borderTopWidth) > 0;
          return framed ? [] : [`"${b.textContent}" looks like plain text`];
        }),
      );
      await expectReachable(`${lang}-settings-similarity`, [
        async () => plain,
        () => wrappedTexts(".p-settings__model button"),
        () => unreachable(".p-settings__model", "button", { scroll: true }),
      ]);
      await program.switchTo("main");
    });
  });
}

after(async () => {
  await program?.stop();
  server?.close();
  for (const home of homes) removeHome(home);
});
