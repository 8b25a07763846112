// Starting and ending the program: one instance per user, local storage kept
// across a restart, and a restart that keeps the instance lock.

import assert from "node:assert/strict";
import fs from "node:fs";
import { after, describe, it } from "node:test";

import { Program, makeHome, removeHome, runOnce, withScreenshot } from "../lib/harness.mjs";

let program;
const homes = [];
const test = (name, body) => it(name, withScreenshot(() => program, name, body));
const windowState = (label) => program.test("windowState", { label });

describe("starting and ending the program", () => {
  after(async () => {
    await program?.stop();
    for (const home of homes) removeHome(home);
  });

  test("a second start exits with 0 and brings window main forward", async () => {
    const home = makeHome("instance");
    homes.push(home);
    program = await Program.start(home);
    const main = await windowState("main");
    assert.equal(main.visible, true);
    // A first start: the definition's size, nothing restored yet.
    assert.deepEqual([main.width, main.height, main.maximized], [1400, 900, false]);
    await program.page(async (b) => {
      await b.openWindow("settings", { url: "/?view=settings", title: "設定 — Quorvel", width: 700, height: 520 });
    });
    await program.until(async () => (await windowState("settings")).active && !(await windowState("main")).active,
      "the settings window in front");
    assert.equal(await runOnce(home), 0);
    await program.until(async () => (await windowState("main")).active, "window main in front again");
    assert.equal((await windowState("settings")).exists, true);
    await program.stop();
    program = null;
  });

  test("local storage is kept across a restart of the program", async () => {
    const home = makeHome("storage");
    homes.push(home);
    program = await Program.start(home);
    const value = `kept ${Date.now()}`;
    await program.page(async (_b, v) => localStorage.setItem("e2e-persist", v), value);
    assert.ok(fs.readdirSync(`${home}/run`).includes("dev.local.orbisk.lock"));
    assert.equal(await program.quit(), 0);
    // A clean quit takes the instance's lock and socket with it.
    assert.deepEqual(fs.readdirSync(`${home}/run`).filter((name) => name.startsWith("dev.local.orbisk")), []);
    program = await Program.start(home);
    assert.equal(await program.page(async () => localStorage.getItem("e2e-persist")), value);
    // The window layer kept main's size, and only that, in the configuration folder.
    const state = JSON.parse(fs.readFileSync(`${home}/config/dev.local.orbisk/.window-state.json`, "utf8"));
    assert.deepEqual(Object.keys(state.main), ["width", "height", "maximized"]);
    await program.stop();
    program = null;
  });

  test("a restart re-executes the program, which keeps the instance lock and local storage", async () => {
    const home = makeHome("restart");
    homes.push(home);
    program = await Program.start(home);
    const pid = program.process.pid;
    await program.page(async (_b) => localStorage.setItem("e2e-before-restart", "yes"));
    // Asked once this script's answer is on its way: the answer goes through the program being replaced.
    await program.page(async (b) => {
      setTimeout(() => b.relaunch(), 0);
    });
    // The same process carries on as the new image; once its page is up, a second start hands over to it.
    await program.restarted();
    assert.equal(program.process.exitCode, null);
    assert.equal(program.process.pid, pid);
    await program.reattach();
    assert.equal(await runOnce(home), 0);
    assert.equal(program.process.exitCode, null, "the restarted program is still running");
    assert.equal(await program.page(async () => localStorage.getItem("e2e-before-restart")), "yes");
    await program.stop();
    program = null;
  });
});
