// The main window's pane layout: the order of the panels and the size of the panes, changed by
// dragging, are what the next start shows.

import assert from "node:assert/strict";
import { after, describe, it } from "node:test";
import { Origin } from "selenium-webdriver";

import { Program, makeHome, removeHome, withScreenshot } from "../lib/harness.mjs";

let program;
const home = makeHome("panes");
const test = (name, body) => it(name, withScreenshot(() => program, name, body));

/** The left pane's panel order and the left pane's width, as drawn. */
const leftLayout = () =>
  program.page(async () => {
    await new Promise((resolve) => requestAnimationFrame(resolve));
    const order = [...document.querySelectorAll('.p-pane-item[data-pane-side="left"]')].map((e) => e.dataset.paneId);
    const splitter = document.querySelector(".l-app__splitter--left");
    return { order, width: Number(splitter?.getAttribute("aria-valuenow")) };
  });

describe("pane layout", () => {
  after(async () => {
    await program?.stop();
    removeHome(home);
  });

  test("the pane order and sizes survive a restart", async () => {
    program = await Program.start(home);
    const before = await program.until(async () => {
      const l = await leftLayout();
      return l.order.length === 3 && l.width > 0 && l;
    }, "the left pane");
    const driver = program.driver;
    // Widen the left pane by dragging its splitter, then drag the last panel above the first.
    const splitter = await driver.findElement({ css: ".l-app__splitter--left" });
    await driver.actions().move({ origin: splitter }).press().move({ origin: Origin.POINTER, x: 60, y: 0, duration: 200 }).release().perform();
    const headerOf = (id) => driver.findElement({ css: `.p-pane-item[data-pane-id="${id}"] .p-pane-header` });
    const moved = before.order[2];
    const first = await headerOf(before.order[0]);
    const rect = await first.getRect();
    await driver
      .actions()
      .move({ origin: await headerOf(moved) })
      .press()
      .move({ origin: Origin.POINTER, x: 0, y: -10, duration: 100 })
      .move({ origin: first, x: 0, y: -Math.floor(rect.height / 2) + 2, duration: 200 })
      .release()
      .perform();
    const changed = await program.until(async () => {
      const l = await leftLayout();
      return l.order[0] === moved && l.width !== before.width && l;
    }, "the changed layout");
    assert.equal(changed.width, before.width + 60);
    await program.stop();
    program = await Program.start(home);
    const restored = await program.until(async () => {
      const l = await leftLayout();
      return l.order.length === 3 && l;
    }, "the restored layout");
    assert.deepEqual(restored, changed);
  });
});
