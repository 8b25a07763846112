// Working on an opened folder from the top bar: a quarter turn reaches the image's record on
// disk and undo takes it back, and the export dialog writes a JPEG beside the image.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, describe, it } from "node:test";

import { writePng } from "../lib/fixtures.mjs";
import { Program, makeHome, removeHome, withScreenshot } from "../lib/harness.mjs";

const home = makeHome("editing");
const shoot = path.join(home, "shoot");
let program;
const test = (name, body) => it(name, withScreenshot(() => program, name, body));

for (let i = 0; i < 3; i++) writePng(path.join(shoot, `frame${i}.png`), 320, 200, [40 * i, 120, 200, 255]);

const sidecarOf = (image) => path.join(path.dirname(image), "quorvel", `${path.basename(image)}.json`);
const readSidecar = (image) => (fs.existsSync(sidecarOf(image)) ? JSON.parse(fs.readFileSync(sidecarOf(image), "utf8")) : null);

/** Clicks the first enabled button of the page that matches `selector` and carries one of `labels`. */
const click = (selector, labels) =>
  program.until(
    () =>
      program.page(
        async (_b, css, names) => {
          const button = [...document.querySelectorAll(css)].find(
            (b) => !b.disabled && names.some((n) => b.getAttribute("aria-label") === n || b.textContent.trim() === n),
          );
          if (!button) return false;
          button.click();
          return true;
        },
        selector,
        labels,
      ),
    `a button ${JSON.stringify(labels)}`,
  );

describe("editing from the top bar", () => {
  after(async () => {
    await program?.stop();
    removeHome(home);
  });

  test("a quarter turn is saved to the image's record and undo removes it again", async () => {
    program = await Program.start(home);
    await program.drop([shoot]);
    const current = await program.until(
      () =>
        program.page(async () => {
          const s = window.__quorvelStores.main.getState();
          return s.paths.length === 3 ? s.paths[s.currentIndex] : null;
        }),
      "the folder to open",
    );
    await click(".p-top-bar button", ["右に90度回転", "Rotate 90 degrees right"]);
    const record = await program.until(async () => readSidecar(current), "the record of the turned image");
    assert.equal(record.transform.orientationRotation, 90);
    await click(".p-top-bar button", ["元に戻す（Cmd/Ctrl+Z）", "Undo (Cmd/Ctrl+Z)"]);
    // A record back at the defaults is saved by deleting it.
    await program.until(async () => readSidecar(current) === null, "the record to go");
  });

  test("the export dialog writes a JPEG of the current image beside it", async () => {
    const current = await program.page(async () => {
      const s = window.__quorvelStores.main.getState();
      return s.paths[s.currentIndex];
    });
    await click(".p-top-bar button", ["書き出し", "Export"]);
    await click(".c-modal button.c-button--primary", ["書き出し"]);
    const target = current.replace(/\.png$/, ".jpg");
    await program.until(async () => fs.existsSync(target) && fs.statSync(target).size > 0, "the exported file");
    const head = fs.readFileSync(target).subarray(0, 3);
    assert.deepEqual([...head], [0xff, 0xd8, 0xff]);
    await program.until(
      () => program.page(async () => !document.querySelector(".c-modal")),
      "the dialog to close after the export",
    );
  });
});
