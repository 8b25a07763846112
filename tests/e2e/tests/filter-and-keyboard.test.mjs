// What the keyboard reaches and acts on, in a folder of real camera photos, in Japanese and in
// English: a filter that hides the current photo also takes it from the viewer, the status bar and
// the keys; the filmstrip is one Tab stop whose arrows move the focus along with the photo, and its
// check button shows its ring; a clicked grid cell takes the focus; Escape cancels the crop being
// drawn and Enter finishes it; the compare window says which photos it shows and at what zoom.
// The last test of each language looks at these screens at the three window sizes (and finds no
// English word cut in two); every state leaves a screenshot in the output folder (keys-*.png).

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { Key, Origin } from "selenium-webdriver";
import { after, before, describe, it } from "node:test";

import { Program, makeHome, removeHome, sleep, withScreenshot } from "../lib/harness.mjs";
import { luminance, paintedScreen, readPng } from "../lib/screenshots.mjs";
import { clickText } from "../lib/view.mjs";

const CORPUS = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../corpus/files/camera-jpeg");
const SIZES = [
  [1400, 900],
  [1280, 720],
  [900, 720],
];

// The texts the test finds things by, in the order ja, en.
const TEXTS = {
  fiveStars: ["★5以上", "At least 5 stars"],
  focusWarning: ["ピント注意", "Focus warning"],
  clear: ["解除", "Clear"],
  noFilterResults: ["フィルタ条件に該当する画像なし", "No images match the filter"],
  unselected: ["未選択", "Not selected"],
  gridView: ["グリッド表示の切り替え", "Toggle grid view"],
};

let program;
const homes = [];
// Every test starts from the folder as it opened: no filter, nothing checked, the viewer in the centre.
const reset = async () => {
  await program.switchTo("main");
  if ((await program.test("labels")).includes("compare")) await program.test("destroy", { label: "compare" });
  await program.page(async () => {
    const s = window.__quorvelStores.main.getState();
    s.clearFilter();
    s.clearChecked();
    s.setCropMode(false);
    if (window.__quorvelStores.view.getState().gridView) window.__quorvelStores.view.getState().toggleGridView();
  });
};
const test = (name, body) =>
  it(
    name,
    withScreenshot(() => program, `keys-failure-${name}`, async (t) => {
      await reset();
      await body(t);
    }),
  );

const store = (fn, ...args) => program.page(fn, ...args);
const state = () =>
  store(async () => {
    const s = window.__quorvelStores.main.getState();
    return {
      paths: s.paths,
      current: s.paths[s.currentIndex] ?? null,
      checked: s.checkedPaths.size,
      cropMode: s.cropMode,
      marks: s.paths.map((p) => {
        const m = s.metaByPath.get(p);
        return m ? `${m.rating}${m.selectionStatus[0]}` : "-";
      }),
    };
  });
const select = (index) => store(async (_b, i) => window.__quorvelStores.main.getState().setCurrentIndex(i), index);
const keys = async (...sequence) => {
  await program.driver.actions().sendKeys(...sequence).perform();
  await sleep(300);
};
/** Takes the focus off every control and the pointer off the page's middle, as before a key press on the photo. */
const blur = async () => {
  await store(async () => document.activeElement?.blur());
  const height = await store(async () => innerHeight);
  await program.driver.actions().move({ x: 400, y: height - 8, origin: Origin.VIEWPORT }).perform();
};
const viewer = () =>
  store(async () => ({
    picture: document.querySelector("img.p-preview__picture")?.dataset.path ?? null,
    text: document.querySelector(".p-preview")?.textContent ?? "",
    position: document.querySelector(".p-status-bar__position")?.textContent ?? null,
    metadata: document.querySelector(".p-metadata-panel")?.textContent ?? document.querySelector(".p-metadata-panel__empty")?.textContent ?? null,
  }));
/** The element with the keyboard focus, as the test tells cells and check buttons apart. */
const focused = () =>
  store(async () => {
    const el = document.activeElement;
    const cell = el?.closest(".p-thumb-cell");
    return {
      inStrip: !!el?.closest(".p-filmstrip__strip"),
      inGrid: !!el?.closest(".p-grid-view__scroll"),
      cell: cell?.dataset.path ?? null,
      check: !!el?.classList.contains("p-thumb-cell__check"),
      tag: el?.tagName ?? null,
    };
  });
const screen = (name) => paintedScreen(program, name);
const boxOf = (selector) =>
  store(async (_b, css) => {
    const r = document.querySelector(css)?.getBoundingClientRect();
    return r && r.width > 0 ? { left: r.left, top: r.top, right: r.right, bottom: r.bottom } : null;
  }, selector);
/** Right-clicks the middle of the element matching `selector` and lets its menu open. */
const rightClick = async (selector) => {
  const box = await boxOf(selector);
  const [x, y] = [Math.round((box.left + box.right) / 2), Math.round((box.top + box.bottom) / 2)];
  await program.driver.actions().move({ origin: Origin.VIEWPORT, x, y }).contextClick().perform();
  await sleep(400);
};
/** The share of the pixels of `box` (and 2 px around it) that differ between two screenshots. */
function changedShare(a, b, box) {
  let all = 0;
  let changed = 0;
  for (let y = Math.floor(box.top) - 2; y <= Math.ceil(box.bottom) + 2; y++)
    for (let x = Math.floor(box.left) - 2; x <= Math.ceil(box.right) + 2; x++) {
      const p = a.at(x, y);
      const q = b.at(x, y);
      if (!p || !q) continue;
      all++;
      if (Math.max(...p.map((v, i) => Math.abs(v - q[i]))) > 48) changed++;
    }
  return all === 0 ? 0 : changed / all;
}
/** A real click of the pointer in the middle of the element. */
async function pointerClick(selector) {
  const box = await program.until(() => boxOf(selector), selector);
  await program.driver
    .actions()
    .move({ origin: Origin.VIEWPORT, x: Math.round((box.left + box.right) / 2), y: Math.round((box.top + box.bottom) / 2) })
    .click()
    .perform();
  await sleep(300);
}
/** The whole X screen, the window's own GTK parts with it (the driver's screenshots show the page alone). */
function wholeScreen(name) {
  const file = path.join(process.env.E2E_OUT ?? "/tmp", `${name}.png`);
  const made = spawnSync("import", ["-window", "root", `PNG24:${file}`]);
  if (made.status !== 0) throw new Error(`import: ${made.stderr}`);
  return readPng(fs.readFileSync(file));
}
const sidecarOf = (folder, name) => path.join(folder, "quorvel", `${name}.json`);

/** English texts of the page that a line break cuts inside a word (paths are left out: they break anywhere). */
const wordsCutInTwo = (scope) =>
  store(async (_b, css) => {
    const cuts = [];
    const walker = document.createTreeWalker(document.querySelector(css) ?? document.body, NodeFilter.SHOW_TEXT);
    const range = document.createRange();
    const top = (node, i) => {
      range.setStart(node, i);
      range.setEnd(node, i + 1);
      const rects = range.getClientRects();
      return rects.length > 0 ? rects[0].top : null;
    };
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.textContent;
      if (text.trim().length < 2 || /[\\/]/.test(text) || !node.parentElement?.getClientRects().length) continue;
      for (let i = 1; i < text.length; i++) {
        if (!/[A-Za-z]/.test(text[i - 1]) || !/[A-Za-z]/.test(text[i])) continue;
        const a = top(node, i - 1);
        const b = top(node, i);
        if (a !== null && b !== null && b > a + 2) cuts.push(`"${text.trim().slice(0, 40)}" at "${text.slice(Math.max(0, i - 6), i)}|${text.slice(i, i + 6)}"`);
      }
    }
    return cuts;
  }, scope);

for (const [index, lang] of ["ja", "en"].entries()) {
  const text = (key) => TEXTS[key][index];

  describe(`the keyboard and the filter (${lang})`, () => {
    const home = makeHome(`keys-${lang}`);
    homes.push(home);
    const shoot = path.join(home, "shoot");
    let paths;

    before(async () => {
      fs.mkdirSync(shoot, { recursive: true });
      for (const name of fs.readdirSync(CORPUS)) fs.copyFileSync(path.join(CORPUS, name), path.join(shoot, name));
      program = await Program.start(home, { env: { LANGUAGE: lang, LANG: lang === "ja" ? "ja_JP.UTF-8" : "en_US.UTF-8" } });
      await program.drop([shoot]);
      const count = fs.readdirSync(shoot).length;
      await program.until(async () => {
        const s = await state();
        return s.paths.length === count && s.marks.every((m) => m !== "-");
      }, "the folder with its records");
      paths = (await state()).paths;
    });

    after(async () => {
      await program?.stop();
      program = null;
    });

    test(`a filter that shows nothing takes the photo from the viewer, the status bar and the keys (${lang})`, async () => {
      await select(2);
      await clickText(program, ".p-filter-bar button", text("fiveStars"));
      await program.until(async () => (await viewer()).text.includes(text("noFilterResults")), "the viewer to say that nothing matches", 5000).catch(() => {});
      await blur();
      await keys("5", "c");
      await sleep(800);
      const shown = await viewer();
      await program.screenshot(`keys-${lang}-filter-shows-nothing`);
      const s = await state();
      assert.deepEqual(
        {
          picture: shown.picture,
          says: shown.text.includes(text("noFilterResults")),
          position: shown.position,
          metadata: !!shown.metadata?.includes(text("unselected")),
          marks: s.marks,
          record: fs.existsSync(sidecarOf(shoot, path.basename(paths[2]))),
        },
        { picture: null, says: true, position: "画像なし", metadata: true, marks: paths.map(() => "0n"), record: false },
        "no photo in the viewer, the metadata panel or the status bar, and no photo took the keys' marks",
      );
    });

    test(`the focus-warning filter shows and marks only the photos it keeps (${lang})`, async () => {
      await select(0);
      // The analysis's word on two photos, as its evaluation reports it.
      await store(async (_b, warned) => window.__quorvelStores.main.getState().mergeFocusWarnings(Object.fromEntries(warned.map((p) => [p, true]))), [paths[4], paths[6]]);
      await clickText(program, ".p-filter-bar button", text("focusWarning"));
      await program.until(async () => (await viewer()).picture === paths[4], "the viewer to show the first warned photo", 10000);
      await blur();
      await keys("3");
      await program.until(async () => (await state()).marks[4] === "3n", "the shown photo to take the rating", 10000);
      const shown = await viewer();
      const s = await state();
      await program.screenshot(`keys-${lang}-focus-filter`);
      assert.equal(shown.position, `5 / ${paths.length} 枚`, "the position of the shown photo in the whole listing");
      assert.equal(s.current, paths[4], "the shown photo is the current one, for the other windows too");
      assert.equal(s.marks[0], "0n", "the hidden photo kept its marks");
      await clickText(program, ".p-filter-bar button", text("clear"));
      await store(async (_b, p) => {
        const m = window.__quorvelStores.main.getState();
        m.mergeFocusWarnings(Object.fromEntries(p.map((x) => [x, false])));
        m.setRating(p[0], 0);
      }, [paths[4], paths[6]]);
    });

    test(`the filmstrip is one Tab stop whose arrows move the focus, and its check button shows its ring (${lang})`, async () => {
      await select(1);
      await blur();
      await store(async () => document.querySelector(".p-filmstrip__slider").focus());
      const stops = [];
      for (let i = 0; i < 40; i++) {
        await keys(Key.TAB);
        const at = await focused();
        if (!at.inStrip) {
          if (stops.length > 0) break;
          continue;
        }
        stops.push(at);
      }
      assert.deepEqual(
        stops.map((s) => [s.cell, s.check]),
        [
          [paths[1], false],
          [paths[1], true],
        ],
        "the current photo's cell, then its check button",
      );
      // The check button reached by Tab shows that it has the focus.
      const check = `.p-filmstrip__strip .p-thumb-cell[data-path="${paths[1]}"] .p-thumb-cell__check`;
      await blur();
      const before = await screen(`keys-${lang}-filmstrip-unfocused`);
      await store(async (_b, css) => document.querySelector(css).focus(), check);
      await program.driver.actions().keyDown(Key.SHIFT).sendKeys(Key.TAB).keyUp(Key.SHIFT).perform();
      await keys(Key.TAB);
      assert.equal((await focused()).check, true, "Tab came back to the check button");
      const after = await screen(`keys-${lang}-filmstrip-check-focused`);
      const share = changedShare(before, after, await boxOf(check));
      assert.ok(share > 0.3, `the focused check button shows (${Math.round(share * 100)} % of its pixels change)`);
      // Back on the cell, the arrow keys move the photo and the focus with it.
      await program.driver.actions().keyDown(Key.SHIFT).sendKeys(Key.TAB).keyUp(Key.SHIFT).perform();
      await keys(Key.ARROW_RIGHT);
      const moved = await focused();
      const s = await state();
      await program.screenshot(`keys-${lang}-filmstrip-arrow`);
      assert.equal(s.current, paths[2]);
      assert.deepEqual([moved.inStrip, moved.cell, moved.check], [true, paths[2], false], "the focus went with the photo");
      await keys(Key.ARROW_LEFT);
      assert.equal((await focused()).cell, paths[1]);
    });

    test(`a clicked grid cell takes the focus, so Enter stays in the grid (${lang})`, async () => {
      await blur();
      await clickText(program, ".p-top-bar button", text("gridView"));
      await program.until(() => boxOf(".p-grid-view__scroll .p-thumb-cell"), "the grid");
      await pointerClick(`.p-grid-view__scroll .p-thumb-cell[data-path="${paths[3]}"]`);
      const at = await focused();
      await keys(Key.ENTER);
      const grid = await store(async () => window.__quorvelStores.view.getState().gridView);
      await program.screenshot(`keys-${lang}-grid-clicked`);
      assert.deepEqual([at.inGrid, at.cell], [true, paths[3]], "the clicked cell has the focus");
      assert.equal(grid, true, "Enter on the cell left the grid on");
      assert.equal((await state()).current, paths[3]);
      await store(async () => window.__quorvelStores.view.getState().toggleGridView());
    });

    test(`Escape cancels the crop being drawn and Enter finishes it (${lang})`, async () => {
      await select(0);
      await store(async () => {
        const s = window.__quorvelStores.main.getState();
        s.toggleChecked(s.paths[5]);
      });
      const cropOf = () => store(async (_b, p) => window.__quorvelStores.main.getState().metaByPath.get(p)?.transform.crop ?? null, paths[0]);
      const drawCrop = async () => {
        await blur();
        await keys("v");
        assert.equal((await state()).cropMode, true, "V starts crop editing");
        const handle = await program.until(() => boxOf('.p-crop-overlay circle[data-handle="br"]'), "the crop handle");
        await program.driver
          .actions()
          .move({ origin: Origin.VIEWPORT, x: Math.round((handle.left + handle.right) / 2), y: Math.round((handle.top + handle.bottom) / 2) })
          .press()
          .move({ origin: Origin.POINTER, x: -40, y: -30, duration: 150 })
          .move({ origin: Origin.POINTER, x: -40, y: -30, duration: 150 })
          .release()
          .perform();
        assert.ok(await cropOf(), "the drag drew a crop");
      };
      await drawCrop();
      await program.screenshot(`keys-${lang}-crop-drawn`);
      await keys(Key.ESCAPE);
      const cancelled = await state();
      assert.deepEqual([cancelled.cropMode, await cropOf(), cancelled.checked], [false, null, 1], "Escape left crop editing without the crop and kept the checked photo");
      await drawCrop();
      const drawn = await cropOf();
      await keys(Key.ENTER);
      assert.deepEqual([(await state()).cropMode, await cropOf()], [false, drawn], "Enter kept the crop");
      await store(async (_b, p) => {
        const s = window.__quorvelStores.main.getState();
        s.setCrop(p, null);
        s.clearChecked();
      }, paths[0]);
    });

    test(`the compare window says which photos it shows and at what zoom (${lang})`, async () => {
      await store(async () => {
        const s = window.__quorvelStores.main.getState();
        s.clearChecked();
        for (const p of s.paths.slice(0, 6)) s.toggleChecked(p);
      });
      await store(async () => void (await window.__quorvelWindows.openCompareWindow()));
      await program.switchTo("compare", { ms: 30000 });
      const tiles = () =>
        store(async () => {
          const images = [...document.querySelectorAll(".p-compare__tile img")];
          return images.every((img) => img.complete && img.naturalWidth > 0) && images.length > 0
            ? images.map((img) => {
                const tile = img.closest(".p-compare__tile").getBoundingClientRect();
                return Math.min(tile.width / img.naturalWidth, tile.height / img.naturalHeight);
              })
            : null;
        });
      const header = () => store(async () => document.querySelector(".p-compare__info")?.textContent ?? "");
      const fits = await program.until(tiles, "the four photos");
      const atFit = await header();
      await program.screenshot(`keys-${lang}-compare-fit`);
      for (let i = 0; i < 3; i++) await store(async () => window.dispatchEvent(new WheelEvent("wheel", { deltaY: -100, cancelable: true })));
      await sleep(300);
      const zoomed = await header();
      await program.screenshot(`keys-${lang}-compare-zoomed`);
      const percents = [...new Set((await tiles()).map((fit) => Math.round(1.2 ** 3 * fit * 100)))].sort((a, b) => a - b);
      const expected = percents.length === 1 ? `${percents[0]}%` : `${percents[0]}–${percents[percents.length - 1]}%`;
      assert.equal(fits.length, 4);
      assert.ok(atFit.includes("6 枚中") && atFit.includes("先頭 4 枚"), `it says that the first four of six are shown: ${atFit}`);
      assert.ok(atFit.includes("フィット") && !atFit.includes("100%"), `at fit it says fit: ${atFit}`);
      assert.ok(zoomed.endsWith(expected), `zoomed, it gives the share of the photos' own pixels (${expected}): ${zoomed}`);
      await program.switchTo("main");
      await program.test("destroy", { label: "compare" });
      await store(async () => window.__quorvelStores.main.getState().clearChecked());
    });

    test(`the window's menu bar is dark like the page (${lang})`, async () => {
      const rect = await program.driver.manage().window().getRect();
      const page = await store(async () => [innerWidth, innerHeight]);
      const bar = { left: rect.x, top: rect.y, width: page[0], height: rect.height - page[1] };
      assert.ok(bar.height >= 16, `a menu bar above the page: ${JSON.stringify({ rect, page })}`);
      const picture = wholeScreen(`keys-${lang}-whole-screen`);
      let sum = 0;
      let count = 0;
      for (let y = bar.top + 2; y < bar.top + bar.height - 2; y++)
        for (let x = bar.left + 2; x < bar.left + bar.width - 2; x++) {
          sum += luminance(picture.at(x, y));
          count++;
        }
      assert.ok(sum / count < 90, `the menu bar's mean brightness is ${Math.round(sum / count)} of 255`);
    });

    test(`the screens at the three window sizes (${lang})`, async () => {
      const misses = [];
      for (const [width, height] of SIZES) {
        await program.driver.manage().window().setRect({ width, height });
        await program.until(() => store(async (_b, w) => innerWidth === w, width), `the window ${width} wide`);
        const shot = (name) => program.screenshot(`keys-${lang}-${width}x${height}-${name}`);
        // Two photos checked, the current one among them: the status bar and the metadata panel count them.
        await store(async () => {
          const s = window.__quorvelStores.main.getState();
          s.clearChecked();
          s.setCurrentIndex(1);
          s.toggleChecked(s.paths[1]);
          s.toggleChecked(s.paths[2]);
        });
        await blur();
        await store(async () => document.querySelector(".p-metadata-panel")?.scrollIntoView({ block: "nearest" }));
        await sleep(500);
        await shot("checked");
        wholeScreen(`keys-${lang}-${width}x${height}-whole-screen`);
        if (lang === "en") misses.push(...(await wordsCutInTwo("#root")).map((cut) => `${width}: ${cut}`));
        await clickText(program, ".p-filter-bar button", text("fiveStars"));
        await program.until(async () => (await viewer()).text.includes(text("noFilterResults")), "the empty filter");
        await shot("filter-shows-nothing");
        await clickText(program, ".p-filter-bar button", text("clear"));
        await store(async (_b, css) => document.querySelector(css).focus(), ".p-filmstrip__strip .p-thumb-cell.is-current .p-thumb-cell__check");
        await program.driver.actions().keyDown(Key.SHIFT).sendKeys(Key.TAB).keyUp(Key.SHIFT).perform();
        await keys(Key.TAB);
        await shot("filmstrip-check-focused");
        // The thumbnail's menu, with its reveal item.
        await rightClick(".p-filmstrip__strip .p-thumb-cell.is-current");
        await shot("thumbnail-menu");
        await keys(Key.ESCAPE);
        // The folder's menu, with its reveal item.
        await rightClick(".p-folder-explorer__tree-open");
        await shot("folder-menu");
        await keys(Key.ESCAPE);
        // The compare window at the same size, with six photos checked.
        await store(async () => {
          const s = window.__quorvelStores.main.getState();
          for (const p of s.paths.slice(3, 7)) s.toggleChecked(p);
        });
        await store(async () => void (await window.__quorvelWindows.openCompareWindow()));
        await program.switchTo("compare", { ms: 30000 });
        await program.driver.manage().window().setRect({ width, height });
        await program.until(
          () => store(async () => [...document.querySelectorAll(".p-compare__tile img")].filter((img) => img.complete && img.naturalWidth > 0).length === 4),
          "the compare window's four photos decoded",
          30000,
        );
        await sleep(800);
        await shot("compare");
        await program.switchTo("main");
        await program.test("destroy", { label: "compare" });
        await store(async () => window.__quorvelStores.main.getState().clearChecked());
      }
      await program.driver.manage().window().setRect({ width: 1400, height: 900 });
      assert.deepEqual(misses, []);
    });
  });
}

after(async () => {
  await program?.stop();
  for (const home of homes) removeHome(home);
});
