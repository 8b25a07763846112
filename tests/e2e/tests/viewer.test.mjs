// The viewer as a photographer steps through a folder: every picture is framed at its own aspect
// (and so are the filmstrip's cells), all eight crop handles can be dragged whatever the image's fit,
// and at 100 % the picture is the file's own pixels, for JPEG, RAW and TIFF alike.

import assert from "node:assert/strict";
import path from "node:path";
import { after, describe, it } from "node:test";
import { Key, Origin } from "selenium-webdriver";

import { writeJpeg, writeRawWithPreview, writeTiff } from "../lib/fixtures.mjs";
import { Program, makeHome, removeHome, sleep, withScreenshot } from "../lib/harness.mjs";

const home = makeHome("viewer");
let program;
const test = (name, body) => it(name, withScreenshot(() => program, name, body));

/** Writes the photos of a folder from rows [name, writer, stored width, height, orientation] and gives
 *  each one's shown size (after its orientation), by name. */
function photos(folder, rows) {
  const shown = {};
  for (const [name, write, w, h, orientation = 1] of rows) {
    write(path.join(folder, name), w, h, { orientation });
    shown[name] = orientation >= 5 ? [h, w] : [w, h];
  }
  return shown;
}

const mixed = path.join(home, "mixed");
const MIXED = photos(mixed, [
  ["a-portrait.jpg", writeJpeg, 400, 600],
  ["b-three-two.jpg", writeJpeg, 600, 400],
  ["c-four-three.jpg", writeJpeg, 640, 480],
  ["d-turned.jpg", writeJpeg, 600, 400, 6],
  ["e-three-two.jpg", writeJpeg, 660, 440],
]);

const wide = path.join(home, "wide");
// 2:1, wider than the view at every layout of the top bar, so it fills the view's width.
writeJpeg(path.join(wide, "landscape.jpg"), 2000, 1000);

// Large enough that the viewer does not show them at their own size when they fit the view.
const large = path.join(home, "large");
const LARGE = photos(large, [
  ["a-large.jpg", writeJpeg, 3000, 2000],
  ["b-turned.jpg", writeJpeg, 3000, 2000, 6],
  ["c-camera.nef", writeRawWithPreview, 2400, 1600],
  ["d-scan.tif", writeTiff, 1200, 1800],
]);

const state = () =>
  program.page(async () => {
    const s = window.__quorvelStores.main.getState();
    return { dir: s.currentDir, paths: s.paths, current: s.paths[s.currentIndex] ?? null };
  });

/** Opens a folder by dropping it on the window and waits until its listing is settled. */
async function open(folder, count) {
  await program.drop([folder]);
  await program.until(async () => {
    const s = await state();
    const scanning = await program.page(async () => window.__quorvelStores.progress.getState().scan !== null);
    return s.dir === folder && s.paths.length === count && !scanning;
  }, `the folder ${folder} to open`);
  return (await state()).paths;
}

/** What the viewer and the filmstrip show of the current image, once its picture has loaded. */
const shown = () =>
  program.page(async () => {
    const s = window.__quorvelStores.main.getState();
    const current = s.paths[s.currentIndex];
    const img = document.querySelector("img.p-preview__picture");
    const clip = document.querySelector(".p-preview__clip")?.getBoundingClientRect();
    const cell = [...document.querySelectorAll(".p-filmstrip .p-thumb-cell")].find((c) => c.dataset.path === current);
    const frame = cell?.querySelector(".p-thumb-cell__frame")?.getBoundingClientRect();
    const natural = s.imageNaturalSizeByPath.get(current) ?? null;
    return {
      current,
      picture: img && img.complete && img.naturalWidth > 0 ? decodeURIComponent(img.src) : null,
      pictureSize: img ? [img.naturalWidth, img.naturalHeight] : null,
      pathOfPicture: img?.dataset.path ?? null,
      framed: clip && clip.height > 0 ? clip.width / clip.height : null,
      frameSide: clip ? Math.max(clip.width, clip.height) * devicePixelRatio : null,
      cell: frame && frame.height > 0 ? frame.width / frame.height : null,
      natural: natural && [natural.w, natural.h],
      zoomLabel: document.querySelector(".p-preview__zoom-label")?.textContent ?? null,
    };
  });

const near = (a, b, tolerance = 0.02) => a !== null && Math.abs(a / b - 1) <= tolerance;

/** Waits until the current image is framed at its own aspect in the viewer and in its filmstrip cell. */
async function framedAt(name, [w, h]) {
  let last;
  try {
    return await program.until(async () => {
      last = await shown();
      const own = last.current.endsWith(`/${name}`) && last.picture !== null;
      return own && near(last.framed, w / h) && near(last.cell, w / h, 0.04) && last.natural?.[0] === w && last.natural?.[1] === h && last;
    }, `${name} framed at ${w}:${h}`, 8000);
  } catch (error) {
    throw new Error(`${name}: expected ${w}×${h}, shown ${JSON.stringify(last)}`, { cause: error });
  }
}

/** Clicks the viewer's own "›" button, with the pointer over the view as a person's would be. */
async function clickNext() {
  const next = await program.driver.findElement({ css: '.p-preview__nav[aria-label="next"]' });
  await program.driver.actions().move({ origin: next }).click().perform();
}

const paneSizes = () =>
  program.page(async () =>
    ["left", "right", "bottom"].map((edge) => document.querySelector(`.l-app__splitter--${edge}`)?.getAttribute("aria-valuenow") ?? null),
  );

describe("the viewer", () => {
  after(async () => {
    await program?.stop();
    removeHome(home);
  });

  test("stepping with › frames every image at its own aspect, and the filmstrip cells follow", async () => {
    program = await Program.start(home);
    const paths = await open(mixed, 5);
    for (let i = 0; i < paths.length; i++) {
      const name = path.basename(paths[i]);
      const seen = await framedAt(name, MIXED[name]);
      assert.ok(seen.picture.endsWith(name) || seen.pathOfPicture === paths[i], `the picture of ${name}: ${seen.picture}`);
      if (i + 1 < paths.length) await clickNext();
    }
    console.log(`screenshot: ${await program.screenshot("viewer-stepped-through-mixed-aspects")}`);
  });

  test("each of the eight crop handles of an image that fills the view's width can be dragged, and no pane moves", async () => {
    const [image] = await open(wide, 1);
    await framedAt("landscape.jpg", [2000, 1000]);
    const fills = await program.page(async () => {
      const view = document.querySelector(".p-preview").getBoundingClientRect();
      const clip = document.querySelector(".p-preview__clip").getBoundingClientRect();
      return Math.abs(clip.width - view.width) < 1 && clip.height < view.height;
    });
    assert.ok(fills, "the landscape image fills the view's width at fit");
    await program.page(async () => window.__quorvelStores.main.getState().setCropMode(true));
    const panes = await paneSizes();
    const inward = { tl: [1, 1], tc: [0, 1], tr: [-1, 1], ml: [1, 0], mr: [-1, 0], bl: [1, -1], bc: [0, -1], br: [-1, -1] };
    for (const [handle, [sx, sy]] of Object.entries(inward)) {
      await program.page(async (_b, p) => window.__quorvelStores.main.getState().setCrop(p, null), image);
      const point = await program.until(
        () =>
          program.page(async (_b, h) => {
            await new Promise((resolve) => requestAnimationFrame(resolve));
            const circle = document.querySelector(`.p-crop-overlay circle[data-handle="${h}"]`);
            const r = circle?.getBoundingClientRect();
            return r && r.width > 0 ? { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) } : null;
          }, handle),
        `the ${handle} handle`,
      );
      await program.driver
        .actions()
        .move({ origin: Origin.VIEWPORT, x: point.x, y: point.y })
        .press()
        .move({ origin: Origin.POINTER, x: 30 * sx, y: 30 * sy, duration: 150 })
        .move({ origin: Origin.POINTER, x: 30 * sx, y: 30 * sy, duration: 150 })
        .release()
        .perform();
      const crop = await program.page(async (_b, p) => window.__quorvelStores.main.getState().metaByPath.get(p)?.transform.crop ?? null, image);
      assert.ok(crop, `dragging ${handle} made a crop`);
      const edges = { left: crop.x, top: crop.y, right: 1 - crop.x - crop.width, bottom: 1 - crop.y - crop.height };
      if (sx > 0) assert.ok(edges.left > 0.02, `${handle} moved the left edge: ${JSON.stringify(crop)}`);
      if (sx < 0) assert.ok(edges.right > 0.02, `${handle} moved the right edge: ${JSON.stringify(crop)}`);
      if (sy > 0) assert.ok(edges.top > 0.02, `${handle} moved the top edge: ${JSON.stringify(crop)}`);
      if (sy < 0) assert.ok(edges.bottom > 0.02, `${handle} moved the bottom edge: ${JSON.stringify(crop)}`);
      assert.deepEqual(await paneSizes(), panes, `dragging ${handle} left the panes alone`);
    }
    console.log(`screenshot: ${await program.screenshot("viewer-crop-handles")}`);
    await program.page(async (_b, p) => {
      const s = window.__quorvelStores.main.getState();
      s.setCropMode(false);
      s.setCrop(p, null);
    }, image);
  });

  test("after a step the picture is the new image at its framed aspect, and at 100 % the file's own pixels", async () => {
    const paths = await open(large, 4);
    const body = await program.driver.findElement({ css: "body" });
    for (let i = 0; i < paths.length; i++) {
      const name = path.basename(paths[i]);
      const [w, h] = LARGE[name];
      await framedAt(name, [w, h]);
      // At fit the picture may be a screen-sized stand-in, but it settles on none with fewer pixels
      // than its frame: the strip's coarser thumbnail only bridges the wait for the stand-in.
      await program.until(async () => {
        const fit = await shown();
        return fit.current === paths[i] && fit.picture !== null && Math.max(...fit.pictureSize) >= Math.floor(fit.frameSide) && fit;
      }, `${name} at fit with at least its frame's pixels`, 8000);
      // Space toggles between fit and the natural pixels.
      await body.sendKeys(Key.SPACE);
      const full = await program.until(async () => {
        const s = await shown();
        return s.zoomLabel === "100%" && s.pictureSize?.[0] === w && s.pictureSize?.[1] === h && s;
      }, `${name} at 100 %`);
      assert.equal(full.pathOfPicture ?? full.current, paths[i]);
      if (i === 0) console.log(`screenshot: ${await program.screenshot("viewer-at-100-percent")}`);
      await body.sendKeys(Key.SPACE);
      await program.until(async () => (await shown()).zoomLabel !== "100%", `${name} back at fit`);
      if (i + 1 < paths.length) await body.sendKeys(Key.ARROW_RIGHT);
    }
    await sleep(300);
    console.log(`screenshot: ${await program.screenshot("viewer-large-last")}`);
  });
});
