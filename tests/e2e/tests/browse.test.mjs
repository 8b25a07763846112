// Opening a folder and seeing it: a dropped folder opens with scan progress and real
// thumbnails, the listing stays live, a rating reaches the sidecar (also when the window
// closes right after it), the next start reopens the folder, and a folder of 10,000 images
// shows its first thumbnails while the rest load.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, describe, it } from "node:test";

import { writePng } from "../lib/fixtures.mjs";
import { Program, makeHome, removeHome, sleep, withScreenshot } from "../lib/harness.mjs";

const CLOSE_WINDOW_MENU_HANDLE = 23;
const LARGE_FOLDER_SIZE = 10000;
// A ceiling for reading the large folder's records: beside a full machine's other work it took over a minute.
const LARGE_FOLDER_LIMIT_MS = 300000;

const home = makeHome("browse");
const shoot = path.join(home, "shoot");
const large = path.join(home, "large");
let program;
const test = (name, body) => it(name, withScreenshot(() => program, name, body));

function colour(i) {
  return [(i * 37) % 256, (i * 91) % 256, (i * 53) % 256, 255];
}

for (let i = 0; i < 12; i++) writePng(path.join(shoot, `img${String(i).padStart(2, "0")}.png`), 320, 200, colour(i));
fs.writeFileSync(path.join(shoot, "notes.txt"), "not an image");

const sidecarOf = (image) => path.join(path.dirname(image), "quorvel", `${path.basename(image)}.json`);
const readSidecar = (image) => (fs.existsSync(sidecarOf(image)) ? JSON.parse(fs.readFileSync(sidecarOf(image), "utf8")) : null);

/** The main store's listing as the page holds it. */
const listing = () =>
  program.page(async () => {
    const s = window.__quorvelStores.main.getState();
    return { dir: s.currentDir, paths: [...s.paths], current: s.paths[s.currentIndex] ?? null };
  });

/** Records, in the page, the scan records of `folder` and every status-bar task text from now on. */
const recordScans = (folder) =>
  program.page(async (_b, dir) => {
    const record = { scans: [], texts: [], began: null, ended: null };
    window.__e2eScans = record;
    let id = null;
    window.__quorvelStores.progress.subscribe((p) => {
      if (!p.scan || p.scan.id !== id) {
        if (id !== null && record.ended === null) record.ended = performance.now() - record.began;
        if (!p.scan || p.scan.dir !== dir || id !== null) return;
        id = p.scan.id;
        record.began = performance.now();
      }
      record.scans.push({
        stage: p.scan.stage,
        completed: p.scan.completed,
        total: p.scan.total,
        displayReady: !!p.scan.displayReady,
        at: performance.now() - record.began,
      });
    });
    new MutationObserver(() => {
      for (const label of document.querySelectorAll(".p-status-bar__task-label")) {
        const text = label.textContent;
        if (record.texts.at(-1) !== text) record.texts.push(text);
      }
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  }, folder);

/**
 * Waits in the page until a thumbnail of an image of `folder` has loaded in `scope`;
 * milliseconds since the scan began.
 */
const firstThumbnailAfterScan = (scope, folder) =>
  program.page(async (_b, selector, dir) => {
    const loaded = () =>
      [...document.querySelectorAll(`${selector} .p-thumb-cell`)].some((cell) => {
        const img = cell.querySelector(".p-thumb-cell__image");
        return cell.dataset.path.startsWith(`${dir}/`) && img && img.complete && img.naturalWidth > 0;
      });
    const until = performance.now() + 60000;
    while (!loaded()) {
      if (performance.now() > until) throw new Error("no thumbnail loaded");
      await new Promise((resolve) => requestAnimationFrame(resolve));
    }
    return performance.now() - window.__e2eScans.began;
  }, scope, folder);

describe("opening a folder and seeing it", () => {
  after(async () => {
    await program?.stop();
    removeHome(home);
  });

  test("a folder dropped on the window opens with scan progress, then shows real thumbnails", async () => {
    program = await Program.start(home);
    await recordScans(shoot);
    await program.page(async () => window.__quorvelStores.view.getState().setGridView(true));
    await program.drop([path.join(shoot, "notes.txt"), shoot]);
    await program.until(async () => (await listing()).dir === shoot, "the dropped folder to open");
    const { paths } = await listing();
    assert.equal(paths.length, 12);
    assert.ok(paths.every((p) => p.endsWith(".png")));

    const scans = await program.page(async () => window.__e2eScans);
    assert.ok(scans.scans.length > 0, "a scan record was shown");
    assert.equal(scans.scans[0].stage, "scan");
    // The page's language follows the web view's (Japanese or English).
    assert.ok(
      scans.texts.includes("フォルダを確認中") || scans.texts.includes("Scanning folders"),
      `status bar texts: ${JSON.stringify(scans.texts)}`,
    );
    await program.until(async () => (await program.page(async () => window.__quorvelStores.progress.getState().scan)) === null, "the scan to end");

    await firstThumbnailAfterScan(".p-grid-view", shoot);
    const cells = await program.until(
      () =>
        program.page(async () => {
          const images = [...document.querySelectorAll(".p-grid-view .p-thumb-cell__image")];
          return images.length === 12 && images.every((img) => img.complete && img.naturalWidth > 0) ? images.length : 0;
        }),
      "every grid cell's thumbnail",
      30000,
    );
    assert.equal(cells, 12);
    // Thumbnails come from the program's thumbnail cache, not from the files themselves.
    const sources = await program.page(async () => [...document.querySelectorAll(".p-grid-view .p-thumb-cell__image")].map((img) => decodeURIComponent(img.src)));
    assert.ok(sources.every((src) => src.includes("/orbisk-cache/") && /\?retry=0$/.test(src)), sources[0]);
    // Decoded and painted before the picture is taken.
    await program.page(async () => {
      await Promise.all([...document.querySelectorAll(".p-thumb-cell__image")].map((img) => img.decode().catch(() => {})));
      for (let i = 0; i < 3; i++) await new Promise((resolve) => requestAnimationFrame(resolve));
    });
    await sleep(1000);
    console.log(`screenshot of the grid: ${await program.screenshot("browse-grid-with-thumbnails")}`);
  });

  test("a file added to the folder appears within the refresh interval", async () => {
    const added = writePng(path.join(shoot, "img99.png"), 320, 200, [255, 255, 255, 255]);
    const started = Date.now();
    await program.until(async () => (await listing()).paths.includes(added), "the added file in the listing", 8000);
    console.log(`added file listed after ${Date.now() - started} ms (refresh every 5000 ms)`);
  });

  test("setting a rating writes the sidecar on disk", async () => {
    const { paths } = await listing();
    const image = paths[3];
    await program.page(async (_b, p) => {
      const main = window.__quorvelStores.main.getState();
      main.setCurrentIndex(main.paths.indexOf(p));
      main.setRating(p, 4);
    }, image);
    const record = await program.until(async () => readSidecar(image), "the sidecar of the rated image", 5000);
    assert.equal(record.rating, 4);
    assert.equal(record.version, 2);
  });

  test("the next start reopens the last folder with its current image", async () => {
    const before = await listing();
    assert.equal(await program.quit(), 0);
    program = await Program.start(home);
    const restored = await program.until(async () => {
      const now = await listing();
      return now.dir === shoot && now.paths.length === before.paths.length && now.current === before.current ? now : null;
    }, "the last folder to reopen at its current image");
    assert.deepEqual(restored.paths, before.paths);
    // The viewer shows the current image (the strip's thumbnail may bridge the wait for it).
    const picture = await program.until(
      () =>
        program.page(async (_b, file) => {
          const img = document.querySelector(".p-preview__picture");
          const src = img && img.complete && img.naturalWidth > 0 ? decodeURIComponent(img.src) : null;
          return src === file ? { src, width: img.naturalWidth } : null;
        }, `asset://localhost/${before.current}`),
      "the current image in the viewer",
    );
    assert.equal(picture.width, 320);
  });

  test("the RAW-thumbnail worker scales a preview with an off-screen canvas in the web view", async () => {
    const preview = writePng(path.join(home, "preview.png"), 1600, 1000, [10, 200, 30, 255]);
    const made = await program.page(async (_b, file) => {
      const support = { offscreen: typeof OffscreenCanvas !== "undefined", bitmaps: typeof createImageBitmap === "function" };
      const worker = new Worker("/assets/rawThumbnail.worker.js", { type: "module" });
      const blob = await new Promise((resolve, reject) => {
        worker.onmessage = (event) => resolve(event.data);
        worker.onerror = (event) => reject(new Error(event.message || "worker error"));
        worker.postMessage(`asset://localhost/${encodeURIComponent(file)}`);
      });
      worker.terminate();
      if (!(blob instanceof Blob)) return { ...support, blob: null };
      const bitmap = await createImageBitmap(blob);
      return { ...support, blob: blob.type, width: bitmap.width, height: bitmap.height };
    }, preview);
    assert.deepEqual(made, { offscreen: true, bitmaps: true, blob: "image/png", width: 640, height: 400 });
  });

  test("closing the window right after an edit still writes it", async () => {
    const { paths } = await listing();
    const image = paths[5];
    await program.page(async (_b, p) => window.__quorvelStores.main.getState().setRating(p, 2), image);
    // The menu's Close Window is activated 200 ms after this call, within the 400 ms pause.
    await program.test("menuActivate", { handle: CLOSE_WINDOW_MENU_HANDLE });
    // The window really closes, and with it the program.
    await program.until(async () => program.process.exitCode !== null, "the program to end with its window", 10000);
    assert.equal(readSidecar(image)?.rating, 2);
    await program.stop();
    program = null;
  });

  test(`a folder of ${LARGE_FOLDER_SIZE} images shows its first thumbnails while the rest load`, async () => {
    for (let i = 0; i < LARGE_FOLDER_SIZE; i++) writePng(path.join(large, `p${String(i).padStart(5, "0")}.png`), 96, 64, colour(i));
    program = await Program.start(home);
    await program.until(
      () => program.page(async (_b, dir) => {
        const s = window.__quorvelStores;
        return s.main.getState().currentDir === dir && s.progress.getState().scan === null;
      }, shoot),
      "the restored folder",
    );
    await recordScans(large);
    await program.page(async () => window.__quorvelStores.view.getState().setGridView(true));
    await program.drop([large]);
    const firstGrid = await firstThumbnailAfterScan(".p-grid-view", large);
    const listed = await program.until(async () => {
      const now = await listing();
      return now.dir === large && now.paths.length === LARGE_FOLDER_SIZE ? now : null;
    }, "the large listing", LARGE_FOLDER_LIMIT_MS);
    assert.equal(listed.paths.length, LARGE_FOLDER_SIZE);
    // Stepping is measured once every record has loaded, so the figure is the step's own.
    await program.until(
      () => program.page(async () => window.__quorvelStores.progress.getState().metadata === null),
      "every record of the large folder",
      LARGE_FOLDER_LIMIT_MS,
    );

    const figures = await program.page(async () => {
      const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
      const settle = async (ms) => {
        await new Promise((resolve) => setTimeout(resolve, ms));
        await frame();
      };
      const count = (selector) => document.querySelectorAll(selector).length;
      const scroller = document.querySelector(".p-grid-view__scroll");
      const atStart = count(".p-grid-view .p-thumb-cell");
      scroller.scrollTop = scroller.scrollHeight / 2;
      await settle(500);
      const scrolled = count(".p-grid-view .p-thumb-cell");
      const strip = count(".p-filmstrip .p-thumb-cell");
      // Stepping: each step is one store action and one frame, whatever the thumbnails do.
      const main = window.__quorvelStores.main;
      const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
      const idle = [];
      for (let i = 0; i < 20; i++) {
        const start = performance.now();
        await frame();
        idle.push(performance.now() - start);
      }
      const steps = [];
      const actions = [];
      for (let i = 0; i < 40; i++) {
        const start = performance.now();
        main.getState().step(1);
        actions.push(performance.now() - start);
        await frame();
        steps.push(performance.now() - start);
      }
      return {
        atStart,
        scrolled,
        strip,
        idleFrame: median(idle),
        actionMedian: median(actions),
        stepMedian: median(steps),
        stepMax: Math.max(...steps),
        index: main.getState().currentIndex,
        earlyListing: window.__e2eScans.scans.find((s) => s.displayReady)?.at ?? null,
        scanEnded: window.__e2eScans.ended,
      };
    });
    console.log(
      `10,000 images: early listing shown ${figures.earlyListing?.toFixed(0)} ms and the final listing ` +
        `${figures.scanEnded?.toFixed(0)} ms after browseTo began; first visible grid thumbnail after ${firstGrid.toFixed(0)} ms; ` +
        `grid cells in the DOM ${figures.atStart} at the top and ${figures.scrolled} scrolled half way; ` +
        `filmstrip cells ${figures.strip}; a step (store action to the next frame) takes ` +
        `${figures.stepMedian.toFixed(1)} ms median, ${figures.stepMax.toFixed(1)} ms at most, the action itself ` +
        `${figures.actionMedian.toFixed(2)} ms, an idle frame ${figures.idleFrame.toFixed(1)} ms`,
    );
    assert.equal(figures.index, 40);
    assert.ok(figures.scrolled > 0 && figures.scrolled < 400, `grid cells while scrolled: ${figures.scrolled}`);
    assert.ok(figures.strip > 0 && figures.strip < 60, `filmstrip cells: ${figures.strip}`);
    await program.screenshot("browse-large-folder");
  });
});
