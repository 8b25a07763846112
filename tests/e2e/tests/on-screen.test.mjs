// What a person sees and can do at the main window's default size, in Japanese and in English:
// the top bar's confirmations hold the keyboard while open, a photo that cannot be decoded says
// so in the viewer, keyboard focus shows as a ring, the bulk export dialog fits the window with
// its action row in view, and the native lists, radios and check boxes are drawn dark. Every
// state leaves a screenshot in the output folder (on-screen-*.png).

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { Key, Origin } from "selenium-webdriver";
import { after, before, describe, it } from "node:test";

import { jpegBytes, writePng } from "../lib/fixtures.mjs";
import { Program, makeHome, removeHome, sleep, withScreenshot } from "../lib/harness.mjs";
import { luminance, paintedScreen } from "../lib/screenshots.mjs";
import { clickText, unreachable } from "../lib/view.mjs";

const SETTINGS_MENU_HANDLE = 5;
const NEF_FIXTURE_TOOL = path.join(path.dirname(process.env.E2E_PROGRAM ?? "."), "tests", "nefhost", "make-nef-fixture");
// What the viewer says on each road: the web view's failure, and the back end's word.
const VIEWER_SAYS = [
  ["text.png", /^画像を表示できません$/],
  ["head.jpg", /^Premature end of JPEG file$/],
  ["small-head.jpg", /^Premature end of JPEG file$/],
  ["text.nef", /^RAW decode: ./],
];

// The texts the test finds things by, in the order ja, en.
const TEXTS = {
  moreActions: ["その他の操作", "More actions"],
  trash: ["除外をゴミ箱へ…", "Move rejected to Trash…"],
  overwrite: ["上書き保存…", "Overwrite…"],
  cancel: ["キャンセル", "Cancel"],
  trashCount: ["除外済み 1 枚", "Move 1 rejected"],
  overwriteConfirm: ["元画像を現在の編集内容で上書きします。", "Overwrite the original image with the current edits."],
  export: ["書き出し", "Export"],
  languageTab: ["言語", "Language"],
};

function makeShoot(folder) {
  for (let i = 0; i < 3; i++) writePng(path.join(folder, `frame${i}.png`), 320, 200, [60 * i, 120, 200, 255]);
  // The heads of JPEG files, one larger than any stand-in and one smaller (its own stand-in), and
  // text files under the names of pictures: none can be decoded.
  for (const [name, width, height] of [["head.jpg", 2000, 1500], ["small-head.jpg", 800, 600]]) {
    const jpeg = jpegBytes(width, height);
    assert.ok(jpeg.length > 5000);
    fs.writeFileSync(path.join(folder, name), jpeg.subarray(0, 5000));
  }
  fs.writeFileSync(path.join(folder, "text.png"), "not a picture\n");
  fs.writeFileSync(path.join(folder, "text.nef"), "not a picture\n");
  const made = spawnSync(NEF_FIXTURE_TOOL, [path.join(folder, "nikon.nef")]);
  if (made.status !== 0) throw new Error(`${NEF_FIXTURE_TOOL}: ${made.stderr}`);
  fs.mkdirSync(path.join(folder, "quorvel"), { recursive: true });
  fs.writeFileSync(path.join(folder, "quorvel", "frame0.png.json"), JSON.stringify({ version: 2, selectionStatus: "rejected" }));
}

let program;
const homes = [];
const test = (name, body) => it(name, withScreenshot(() => program, `on-screen-failure-${name}`, body));

const store = (fn, ...args) => program.page(fn, ...args);
const metaOf = (name) =>
  store(async (_b, n) => {
    const s = window.__quorvelStores.main.getState();
    const path = s.paths.find((p) => p.endsWith(`/${n}`));
    const meta = s.metaByPath.get(path);
    return { rating: meta?.rating ?? 0, selectionStatus: meta?.selectionStatus ?? "none", current: s.paths[s.currentIndex] === path, checked: s.checkedPaths.size };
  }, name);
const showImage = (name) =>
  store(async (_b, n) => {
    const s = window.__quorvelStores.main.getState();
    s.setCurrentIndex(s.paths.findIndex((p) => p.endsWith(`/${n}`)));
  }, name);
const shown = (selector) => program.until(() => store(async (_b, css) => !!document.querySelector(css), selector), selector);
const gone = (selector) => program.until(() => store(async (_b, css) => !document.querySelector(css), selector), `${selector} to close`);
const keys = async (...sequence) => {
  await program.driver.actions().sendKeys(...sequence).perform();
  await sleep(300);
};
/** Moves the pointer off every control (over the status bar), so that nothing shows a hover. */
const pointerAway = async () => {
  const height = await store(async () => innerHeight);
  await program.driver.actions().move({ x: 700, y: height - 8, origin: Origin.VIEWPORT }).perform();
};
const screen = (name) => paintedScreen(program, name);

/** The boxes of the elements matching `selector`, in the window's pixels, and whether each is in view. */
const boxes = (selector) =>
  store(
    async (_b, css) =>
      [...document.querySelectorAll(css)].map((el) => {
        const r = el.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return {
          left: r.left,
          top: r.top,
          width: r.width,
          height: r.height,
          checked: !!el.checked,
          radio: el.type === "radio",
          visible: !!hit && (hit === el || el.contains(hit) || hit === el.closest("label")),
          text: (el.getAttribute("aria-label") || el.closest("label")?.textContent || el.textContent || "").trim().slice(0, 24),
        };
      }),
    selector,
  );

const meanLuminance = (picture, box) => {
  let sum = 0;
  let count = 0;
  for (let y = Math.ceil(box.top); y < box.top + box.height - 0.5; y++)
    for (let x = Math.ceil(box.left); x < box.left + box.width - 0.5; x++) {
      sum += luminance(picture.at(x, y));
      count++;
    }
  return sum / count;
};

/**
 * Native controls under `scope` that stand out bright from the dark theme, or radios whose centre
 * looks the same checked and unchecked.
 */
async function brightControls(shot, scope) {
  const selector = `${scope} select, ${scope} input[type=radio], ${scope} input[type=checkbox]`;
  const misses = [];
  const centres = [];
  const seen = new Set();
  // Controls out of view are scrolled into it, one screenshot per view.
  const scrolledTo = new Set();
  for (let view = 0; ; view++) {
    const controls = (await boxes(selector)).map((box, i) => ({ ...box, i })).filter((box) => box.width > 0 && !seen.has(box.i));
    const inView = controls.filter((box) => box.visible);
    const lost = controls.filter((box) => !box.visible && scrolledTo.has(box.i));
    if (lost.length > 0) {
      misses.push(...lost.map((box) => `"${box.text}" is out of view`));
      break;
    }
    const picture = inView.length > 0 ? await screen(`${shot}${view > 0 ? `-${view}` : ""}`) : null;
    for (const box of inView) {
      seen.add(box.i);
      const mean = meanLuminance(picture, box);
      // A checked box is the accent colour with a white tick; all else is dark.
      if (mean > (box.checked ? 180 : 100)) misses.push(`"${box.text}" is bright (${Math.round(mean)})`);
      if (box.radio) centres.push({ ...box, centre: luminance(picture.at(box.left + box.width / 2, box.top + box.height / 2)) });
    }
    const next = controls.find((box) => !box.visible);
    if (!next) break;
    scrolledTo.add(next.i);
    await store(async (_b, css, i) => document.querySelectorAll(css)[i].scrollIntoView({ block: "nearest" }), selector, next.i);
  }
  for (const radio of centres.filter((r) => !r.checked))
    for (const checked of centres.filter((r) => r.checked))
      if (Math.abs(radio.centre - checked.centre) < 40) misses.push(`unchecked "${radio.text}" looks like checked "${checked.text}" (${Math.round(radio.centre)}, ${Math.round(checked.centre)})`);
  return misses;
}

for (const [index, lang] of ["ja", "en"].entries()) {
  const text = (key) => TEXTS[key][index];

  describe(`on screen (${lang})`, () => {
    const home = makeHome(`on-screen-${lang}`);
    homes.push(home);
    const shoot = path.join(home, "shoot");

    before(async () => {
      makeShoot(shoot);
      program = await Program.start(home, { env: { LANGUAGE: lang, LANG: lang === "ja" ? "ja_JP.UTF-8" : "en_US.UTF-8" } });
      await program.drop([shoot]);
      const files = fs.readdirSync(shoot).filter((name) => name !== "quorvel").length;
      await program.until(
        async () =>
          (await store(async () => window.__quorvelStores.main.getState().paths.length)) === files &&
          (await metaOf("frame0.png")).selectionStatus === "rejected",
        "the folder with its rejected image",
      );
    });

    after(async () => {
      await program?.stop();
      program = null;
    });

    test(`the top bar's confirmations hold the keyboard while open (${lang})`, async () => {
      await showImage("frame0.png");
      await store(async () => window.__quorvelStores.main.getState().toggleChecked(window.__quorvelStores.main.getState().paths[1]));
      for (const [item, says] of [
        ["trash", text("trashCount")],
        ["overwrite", text("overwriteConfirm")],
      ]) {
        await clickText(program, ".p-top-bar button", text("moreActions"));
        await clickText(program, ".p-top-bar__popover button", text(item));
        await shown(".p-confirm-dialog");
        const focused = await store(async () => (document.activeElement?.closest(".p-confirm-dialog") ? document.activeElement.textContent : null));
        await program.screenshot(`on-screen-${lang}-confirm-${item}`);
        assert.equal(focused, text("cancel"), `${item}: the focus is on Cancel`);
        // Rating, reject-reset and stepping keys, aimed at the dialog and, after a press on the
        // dimmed window around it, at nothing.
        await keys("3", "x", Key.ARROW_RIGHT);
        await program.driver.actions().move({ x: 20, y: 400, origin: Origin.VIEWPORT }).press().release().perform();
        await keys("4", "x", Key.ARROW_RIGHT);
        assert.deepEqual(await metaOf("frame0.png"), { rating: 0, selectionStatus: "rejected", current: true, checked: 1 }, item);
        const dialog = await store(async () => document.querySelector(".p-confirm-dialog")?.textContent ?? "");
        assert.ok(dialog.includes(says), `${item} still reads ${says}: ${dialog}`);
        // Escape cancels, and goes no further (the window's own Escape clears the checked images).
        await keys(Key.ESCAPE);
        await gone(".p-confirm-dialog");
        assert.equal((await metaOf("frame0.png")).checked, 1, `${item}: Escape kept the checked image`);
      }
      assert.ok(fs.existsSync(path.join(shoot, "frame0.png")));
      await store(async () => window.__quorvelStores.main.getState().clearChecked());
    });

    test(`a photo that cannot be decoded says so in the viewer (${lang})`, async () => {
      const misses = [];
      for (const [name, says] of VIEWER_SAYS) {
        await showImage(name);
        const said = await program
          .until(() => store(async () => document.querySelector(".p-preview [role=alert]")?.textContent), `the viewer's word on ${name}`)
          .catch(() => null);
        await program.screenshot(`on-screen-${lang}-viewer-${name}`);
        if (!says.test(said ?? "")) misses.push(`${name}: ${said}`);
        if (!said) continue;
        // In the viewer's box, over the picture (it lets the pointer through, so no hit test).
        const placed = await store(async () => {
          const text = document.querySelector(".p-preview [role=alert]").getBoundingClientRect();
          const view = document.querySelector(".p-preview").getBoundingClientRect();
          return text.width > 0 && text.left >= view.left && text.right <= view.right && text.top >= view.top && text.bottom <= view.bottom;
        });
        if (!placed) misses.push(`${name}: the text is not inside the viewer`);
      }
      assert.deepEqual(misses, []);
    });

    test(`keyboard focus shows as a ring on every kind of control (${lang})`, async () => {
      await showImage("frame1.png");
      const controls = [
        [".p-top-bar button[aria-label]:not(:disabled)", "an icon button of the top bar"],
        [".p-top-bar__button--primary", "the export button"],
        [".p-top-bar select", "the sort list"],
        [".p-folder-explorer__subfolders input", "the subfolder check box"],
        [".p-develop-panel select", "the profile list"],
        [".p-develop-panel .c-button:not(:disabled)", "the develop reset button"],
      ];
      const misses = [];
      for (const [selector, what] of controls) {
        await store(async () => document.activeElement?.blur());
        await pointerAway();
        const before = await screen(`on-screen-${lang}-unfocused`);
        // Reached by the keyboard: from the control back one step and forward again.
        await store(async (_b, css) => document.querySelector(css).focus(), selector);
        await program.driver.actions().keyDown(Key.SHIFT).sendKeys(Key.TAB).keyUp(Key.SHIFT).perform();
        await keys(Key.TAB);
        const box = await store(async (_b, css) => {
          const el = document.querySelector(css);
          if (document.activeElement !== el) return null;
          const r = el.getBoundingClientRect();
          return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
        }, selector);
        const after = await screen(`on-screen-${lang}-focus-${what}`);
        if (!box) {
          misses.push(`${what} is not reached by Tab`);
          continue;
        }
        // The pixels of a band along the control's edge, 2 px either side of it.
        let band = 0;
        let changed = 0;
        for (let y = Math.floor(box.top) - 2; y <= Math.ceil(box.bottom) + 2; y++)
          for (let x = Math.floor(box.left) - 2; x <= Math.ceil(box.right) + 2; x++) {
            const inside = x > box.left + 2 && x < box.right - 2 && y > box.top + 2 && y < box.bottom - 2;
            const a = before.at(x, y);
            const b = after.at(x, y);
            if (inside || !a || !b) continue;
            band++;
            if (Math.max(...a.map((v, i) => Math.abs(v - b[i]))) > 48) changed++;
          }
        if (changed < band * 0.3) misses.push(`${what}: ${changed} of ${band} pixels along its edge change with the focus`);
      }
      await program.screenshot(`on-screen-${lang}-focus-ring`);
      assert.deepEqual(misses, []);
    });

    test(`the bulk export dialog fits the window with its action row in view (${lang})`, async () => {
      const size = await store(async () => [outerWidth, outerHeight, innerWidth, innerHeight]);
      assert.deepEqual(size.slice(0, 2), [1400, 900], `the main window at its default size: ${size}`);
      await store(async () => {
        const s = window.__quorvelStores.main.getState();
        s.clearChecked();
        for (const p of s.paths.filter((p) => /frame\d\.png$/.test(p))) s.toggleChecked(p);
      });
      await clickText(program, ".p-top-bar button", text("export"));
      await shown(".p-bulk-export-dialog");
      await clickText(program, ".p-bulk-export-dialog label", "長辺指定");
      await shown(".p-bulk-export-dialog input[aria-label='長辺（px）']");
      // The start button and the ✕ whole in view as the dialog opens, and still when every
      // scrolling box in it is scrolled to its end; every control reachable by scrolling.
      const actions = () => unreachable(program, ".p-bulk-export-dialog", ".c-button--primary, .c-modal__close", { whole: true });
      const misses = [...(await actions())];
      await program.screenshot(`on-screen-${lang}-bulk-export-top`);
      misses.push(...(await unreachable(program, ".p-bulk-export-dialog", "button, select, input", { scroll: true, whole: true })));
      await store(async () => {
        for (const el of [document.querySelector(".p-bulk-export-dialog"), ...document.querySelectorAll(".p-bulk-export-dialog *")])
          if (/(auto|scroll)/.test(getComputedStyle(el).overflowY)) el.scrollTop = el.scrollHeight;
      });
      misses.push(...(await actions()));
      await program.screenshot(`on-screen-${lang}-bulk-export-end`);
      const start = await store(async () => [...document.querySelectorAll(".p-bulk-export-dialog button")].some((b) => b.textContent === "書き出し開始"));
      assert.ok(start, "the start button is there");
      assert.deepEqual(misses, []);
    });

    test(`the native lists, radios and check boxes are drawn dark (${lang})`, async () => {
      await pointerAway();
      await store(async () => {
        for (const el of [document.querySelector(".p-bulk-export-dialog"), ...document.querySelectorAll(".p-bulk-export-dialog *")]) el.scrollTop = 0;
      });
      const misses = [...(await brightControls(`on-screen-${lang}-dark-bulk-export`, ".p-bulk-export-dialog"))];
      await keys(Key.ESCAPE);
      await gone(".p-bulk-export-dialog");
      await store(async () => window.__quorvelStores.main.getState().clearChecked());

      await showImage("frame1.png");
      await shown(".p-develop-panel select");
      misses.push(...(await brightControls(`on-screen-${lang}-dark-develop`, ".p-develop-panel")));
      await showImage("nikon.nef");
      await shown(".p-nikon-develop select");
      await program.until(() => store(async () => !document.querySelector(".p-nikon-develop")?.textContent.includes("確認中")), "the Nikon options");
      await store(async () => document.querySelector(".p-nikon-develop").scrollIntoView({ block: "nearest" }));
      misses.push(...(await brightControls(`on-screen-${lang}-dark-nikon`, ".p-nikon-develop")));

      await program.test("menuActivate", { handle: SETTINGS_MENU_HANDLE });
      await program.switchTo("settings", { ms: 30000 });
      await clickText(program, ".p-settings__tab", text("languageTab"));
      await shown(".p-settings input[type=radio]");
      await pointerAway();
      misses.push(...(await brightControls(`on-screen-${lang}-dark-settings-language`, ".p-settings")));
      await program.switchTo("main");
      assert.deepEqual(misses, []);
    });
  });
}

after(async () => {
  await program?.stop();
  for (const home of homes) removeHome(home);
});
