// The command bridge, events, channels, windows, the asset scheme, the menu and
// the refusals, on one running program.

import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { promisify } from "node:util";

import { writePng } from "../lib/fixtures.mjs";
import { Program, makeHome, removeHome, withScreenshot } from "../lib/harness.mjs";

const xdotool = (...args) => promisify(execFile)("xdotool", args, { timeout: 10000 });

const home = makeHome("bridge");
// The folder chooser cannot be driven: under automation it answers with this folder.
const picked = fs.mkdtempSync(path.join(home, "picked-"));
let program;
const test = (name, body) => it(name, withScreenshot(() => program, name, body));

const SETTINGS = { url: "/?view=settings", title: "設定 — Quorvel", width: 700, height: 520, minWidth: 600, minHeight: 420 };

async function ensureSettingsWindow() {
  await program.switchTo("main");
  await program.page(async (b, options) => {
    if (!(await b.getWindow("settings"))) await b.openWindow("settings", options);
  }, SETTINGS);
}

describe("the desktop window layer", () => {
  before(async () => {
    program = await Program.start(home, { env: { ORBISK_TEST_PICK_FOLDER: picked } });
  });
  after(async () => {
    await program?.stop();
    removeHome(home);
  });

  test("an invoke round trip keeps the reply's key order, and a failure is its string", async () => {
    // Key order is checked inside the page: the driver's own transport does not keep it.
    const location = await program.page(async (b) => {
      const reply = await b.invoke("get_cache_location");
      return { ...reply, keys: Object.keys(reply) };
    });
    assert.deepEqual(location.keys, ["currentDirectory", "defaultDirectory", "pendingDirectory"]);
    assert.equal(location.currentDirectory, path.join(home, "cache", "dev.local.orbisk", "orbisk-cache"));
    const failures = await program.page(async (b) => {
      const failure = (p) => p.then(() => "resolved", (e) => e);
      return {
        unknown: await failure(b.invoke("no_such_command_here")),
        argument: await failure(b.invoke("set_cache_config", { maxSizeMb: "big", maxAgeDays: 1 })),
      };
    });
    assert.equal(failures.unknown, "command no_such_command_here not found");
    assert.equal(typeof failures.argument, "string");
    assert.match(failures.argument, /^invalid argument `maxSizeMb` for command set_cache_config/);
  });

  test("an argument nested 300,000 deep is refused by its name and every window lives on", async () => {
    // Sent as text: the page's own JSON writer would recurse as deeply.
    const refusal = await program.page(async () => {
      const host = window.__orbiskHost;
      const deep = "[".repeat(300000) + "]".repeat(300000);
      const text = `{"key":${JSON.stringify(host.key)},"kind":"invoke","command":"save_sidecar",` +
        `"args":{"imagePath":"/nowhere/a.jpg","data":${deep}}}`;
      return JSON.parse(await host.post(text));
    });
    assert.equal(refusal.err, "invalid argument `data` for command save_sidecar: nested more than 32 levels deep");
    const answer = await program.page(async (b) => b.invoke("check_file_exists", { path: "/nowhere/a.jpg" }));
    assert.equal(answer, false);
    assert.equal(program.process.exitCode, null);
  });

  test("channel messages arrive in order, and all of them before the reply", async () => {
    const folder = fs.mkdtempSync(path.join(home, "photos-"));
    for (let i = 0; i < 60; i++) fs.writeFileSync(path.join(folder, `img${String(i).padStart(3, "0")}.jpg`), "x");
    const run = await program.page(async (b, dir) => {
      const progress = new b.Channel();
      const initial = new b.Channel();
      const seen = [];
      progress.onmessage = (m) => seen.push(m);
      const listing = await b.invoke("browse_directory", {
        path: dir,
        sortKey: "takenAt",
        sortDirection: "asc",
        includeSubfolders: false,
        onProgress: progress,
        onInitial: initial,
        initialDisplay: false,
      });
      const atReply = seen.length;
      await new Promise((resolve) => setTimeout(resolve, 300));
      return { seen, atReply, images: listing.images.length };
    }, folder);
    assert.equal(run.images, 60);
    assert.ok(run.seen.length >= 2, JSON.stringify(run.seen));
    assert.equal(run.atReply, run.seen.length, "a channel message came after the reply");
    // Within a stage the count only grows, and a stage never comes back.
    const stages = [];
    let last = -1;
    for (const message of run.seen) {
      if (stages.at(-1) !== message.stage) {
        assert.ok(!stages.includes(message.stage), JSON.stringify(run.seen));
        stages.push(message.stage);
        last = -1;
      }
      assert.ok(message.completed >= last, JSON.stringify(run.seen));
      last = message.completed;
    }
  });

  test("an event goes to every window, and one sent to a label to that window only", async () => {
    await ensureSettingsWindow();
    for (const label of ["main", "settings"]) {
      await program.switchTo(label);
      await program.page(async (b) => {
        window.__e2eEvents = [];
        await b.listen("e2e-all", (e) => window.__e2eEvents.push(["all", e.payload, Object.keys(e.payload)]));
        await b.listen("e2e-one", (e) => window.__e2eEvents.push(["one", e.payload]));
      });
    }
    await program.switchTo("main");
    await program.page(async (b) => {
      await b.emit("e2e-all", { z: 1, a: "ünï" });
      await b.emitTo("settings", "e2e-one", 2);
    });
    const all = ["all", { z: 1, a: "ünï" }, ["z", "a"]];
    const expected = { main: [all], settings: [all, ["one", 2]] };
    for (const label of ["settings", "main"]) {
      await program.switchTo(label);
      await program.until(
        () => program.page(async () => (window.__e2eEvents.length >= (window.__orbiskHost.label === "main" ? 1 : 2) ? window.__e2eEvents : null)),
        `the events in ${label}`,
      );
      await new Promise((resolve) => setTimeout(resolve, 300));
      assert.deepEqual(await program.page(async () => window.__e2eEvents), expected[label], label);
    }
  });

  test("the folder chooser answers the page and the program's own folder command", async () => {
    await program.switchTo("main");
    const chosen = await program.page(async (b) => ({
      page: await b.openDirectory({ title: "フォルダを選択" }),
      command: await b.invoke("pick_directory"),
    }));
    assert.deepEqual(chosen, { page: picked, command: picked });
  });

  test("a storage event and a BroadcastChannel message pass between two windows", async () => {
    await ensureSettingsWindow();
    await program.switchTo("settings");
    await program.page(async () => {
      window.__e2eStorage = [];
      window.__e2eBroadcast = [];
      window.addEventListener("storage", (e) => e.key === "e2e-shared" && window.__e2eStorage.push(e.newValue));
      window.__e2eChannel = new BroadcastChannel("e2e-channel");
      window.__e2eChannel.onmessage = (e) => window.__e2eBroadcast.push(e.data);
    });
    await program.switchTo("main");
    await program.page(async () => {
      localStorage.setItem("e2e-shared", "from main");
      const channel = new BroadcastChannel("e2e-channel");
      channel.postMessage({ type: "E2E", from: "main" });
      channel.close();
    });
    await program.switchTo("settings");
    const got = await program.until(
      () =>
        program.page(async () =>
          window.__e2eStorage.length && window.__e2eBroadcast.length
            ? { storage: window.__e2eStorage, broadcast: window.__e2eBroadcast }
            : null,
        ),
      "the storage event and the broadcast",
    );
    assert.deepEqual(got, { storage: ["from main"], broadcast: [{ type: "E2E", from: "main" }] });
  });

  test("a page loads a local image through asset:// and reads its pixels; nothing remote loads", async () => {
    const file = writePng(path.join(home, "写真 フォルダ", "red #1.png"), 3, 2, [200, 10, 20, 255]);
    await program.switchTo("main");
    const result = await program.page(
      async (_b, file, folder) => {
        const url = (p) => "asset://localhost" + p.split("/").map(encodeURIComponent).join("/");
        const image = new Image();
        image.crossOrigin = "anonymous";
        image.src = url(file);
        await image.decode();
        const canvas = document.createElement("canvas");
        canvas.width = image.naturalWidth;
        canvas.height = image.naturalHeight;
        const context = canvas.getContext("2d");
        context.drawImage(image, 0, 0);
        const outcome = (p) => p.then((r) => `status ${r.status}`, () => "refused");
        return {
          size: [image.naturalWidth, image.naturalHeight],
          pixel: Array.from(context.getImageData(0, 0, 1, 1).data),
          fetched: await outcome(fetch(url(file))),
          type: await fetch(url(file)).then((r) => r.headers.get("content-type")),
          folder: await outcome(fetch(url(folder))),
          device: await outcome(fetch(url("/dev/zero"))),
          missing: await outcome(fetch(url(folder + "/none.png"))),
          remote: await outcome(fetch("https://example.com/")),
          file: await outcome(fetch("file:///etc/hostname")),
        };
      },
      file,
      path.dirname(file),
    );
    assert.deepEqual(result.size, [3, 2]);
    assert.deepEqual(result.pixel, [200, 10, 20, 255]);
    assert.equal(result.fetched, "status 200");
    assert.equal(result.type, "image/png");
    for (const key of ["folder", "device", "missing", "remote", "file"]) assert.equal(result[key], "refused", key);
  });

  test("a page cannot navigate its window away from the program's pages or open windows itself", async () => {
    await program.switchTo("main");
    const before = await program.page(async () => location.href);
    await program.driver.executeScript("location.href = 'https://example.com/'; return 1;");
    await new Promise((resolve) => setTimeout(resolve, 500));
    const after = await program.page(async () => ({ href: location.href, opened: window.open("app://localhost/?view=compare") === null }));
    assert.deepEqual(after, { href: before, opened: true });
    assert.deepEqual(await program.test("labels").then((labels) => labels.includes("compare")), false);
  });

  test("update_menu_language relabels the menu of every window, and the page under it keeps its size", async () => {
    await ensureSettingsWindow();
    // The page's height after a relabelling has reached the window (its resize event is late).
    const relabel = (language) =>
      program.page(async (b, wanted) => {
        await b.invoke("update_menu_language", { language: wanted });
        await new Promise((resolve) => setTimeout(resolve, 500));
        return innerHeight;
      }, language);
    const height = await relabel("ja");
    let labels = await program.test("menuLabels");
    assert.deepEqual(labels.bar, ["Quorvel", "編集", "表示", "設定", "ウインドウ", "ヘルプ"]);
    assert.equal(labels.handles[5], "設定を開く…");
    // Latin labels stand lower than Japanese ones; were the bar to shrink, a menu the page had
    // open would close as the page grew.
    assert.equal(await relabel("en"), height, "the page's height in English");
    labels = await program.test("menuLabels");
    assert.deepEqual(labels.bar, ["Quorvel", "Edit", "View", "Settings", "Window", "Help"]);
    assert.deepEqual(labels.handles.slice(5, 9), ["Settings…", "Quorvel Manual", "Report a Problem…", "Check for Updates…"]);
    await program.switchTo("settings");
    labels = await program.test("menuLabels");
    assert.deepEqual(labels.bar, ["Quorvel", "Edit", "View", "Settings", "Window", "Help"]);
    await program.page(async (b) => b.invoke("update_menu_language", { language: "en-US" }));
    labels = await program.test("menuLabels");
    assert.equal(labels.bar[1], "編集");
  });

  test("F1 and Ctrl+, reach the menu while the page has focus; Ctrl+Z and Ctrl+Shift+Z stay with the page", async () => {
    await program.switchTo("main");
    await program.page(async (b) => {
      window.__e2eMenu = [];
      window.__e2eKeys = [];
      await b.listen("open-manual", () => window.__e2eMenu.push("open-manual"));
      await b.listen("open-settings", () => window.__e2eMenu.push("open-settings"));
      window.addEventListener("keydown", (e) => {
        if (e.ctrlKey && e.key.toLowerCase() === "z") window.__e2eKeys.push(e.shiftKey ? "redo" : "undo");
      });
      document.body.focus();
    });
    await program.test("focus", { label: "main" });
    await program.until(async () => (await program.test("windowState", { label: "main" })).active, "main in front");
    // The page's own keys first: the menu's entries open windows that take the focus.
    await xdotool("key", "--clearmodifiers", "ctrl+z");
    await xdotool("key", "--clearmodifiers", "ctrl+shift+z");
    await program.until(() => program.page(async () => window.__e2eKeys.length >= 2), "the page's keys");
    await xdotool("key", "--clearmodifiers", "F1");
    await xdotool("key", "--clearmodifiers", "ctrl+comma");
    const seen = await program.until(
      () => program.page(async () => (window.__e2eMenu.length >= 2 && window.__e2eKeys.length >= 2 ? { menu: window.__e2eMenu, keys: window.__e2eKeys } : null)),
      "the menu events and the page's keys",
    );
    assert.deepEqual(seen, { menu: ["open-manual", "open-settings"], keys: ["undo", "redo"] });
  });

  test("bring_contact_sheet_to_front restores an open contact sheet and answers false without one", async () => {
    await program.switchTo("main");
    const before = await program.page(async (b) => {
      const found = await b.invoke("bring_contact_sheet_to_front");
      if (!(await b.getWindow("contact-sheet")))
        await b.openWindow("contact-sheet", { url: "/?view=contact-sheet", title: "Contact Sheet — Quorvel", width: 1200, height: 800 });
      return found;
    });
    assert.equal(before, false);
    await program.page(async (b) => (await b.getWindow("main")).setFocus());
    await program.until(async () => (await program.test("windowState", { label: "main" })).active, "main in front");
    assert.equal(await program.page(async (b) => b.invoke("bring_contact_sheet_to_front")), true);
    await program.until(async () => (await program.test("windowState", { label: "contact-sheet" })).active, "the contact sheet in front");
  });

  test("a closed window's update jobs end through the window hook", async () => {
    await program.switchTo("main");
    await program.page(async (b) => {
      if (!(await b.getWindow("compare")))
        await b.openWindow("compare", { url: "/?view=compare", title: "比較 — Quorvel", width: 1400, height: 900 });
    });
    await program.switchTo("compare");
    const job = await program.page(async (b) => b.invoke("begin_update_job"));
    assert.equal(typeof job, "number");
    await program.switchTo("main");
    const busy = await program.page(async (b) => b.invoke("try_begin_preparation").then(() => "began", (e) => e));
    assert.equal(busy, "UPDATE_BUSY");
    await program.test("destroy", { label: "compare" });
    assert.equal((await program.test("windowState", { label: "compare" })).exists, false);
    const labels = await program.page(async (b) => b.invoke("try_begin_preparation"));
    assert.ok(labels.includes("main") && !labels.includes("compare"), JSON.stringify(labels));
    await program.page(async (b) => b.invoke("cancel_preparation"));
  });

  test("the settings window is refused main's shell operations, and no window may close or minimise", async () => {
    await ensureSettingsWindow();
    await program.switchTo("settings");
    const outcomes = await program.page(async (b) => {
      const attempt = (p) => p.then(() => "allowed", (e) => String(e));
      const main = await b.getWindow("main");
      return {
        found: main ? "found" : "none",
        restart: await attempt(b.relaunch()),
        open: await attempt(b.openUrl("https://orbisk.local.dev/")),
        title: await attempt(main.setTitle("x")),
        close: await attempt(main.close()),
        minimize: await attempt(main.minimize()),
        unminimize: await attempt(main.unminimize()),
        emit: await attempt(b.emit("language-mode-changed", "en")),
      };
    });
    assert.equal(outcomes.found, "found");
    assert.equal(outcomes.restart, 'process:restart not allowed for window "settings"');
    assert.equal(outcomes.open, 'opener:open-url not allowed for window "settings"');
    assert.equal(outcomes.title, 'window:set-title not allowed for window "settings"');
    assert.equal(outcomes.close, 'window:close not allowed for window "settings"');
    assert.equal(outcomes.minimize, 'window:minimize not allowed for window "settings"');
    assert.equal(outcomes.unminimize, 'window:unminimize not allowed for window "settings"');
    assert.equal(outcomes.emit, "allowed");
    await program.switchTo("main");
    const fromMain = await program.page(async (b) => {
      const attempt = (p) => p.then(() => "allowed", (e) => String(e));
      return {
        close: await attempt((await b.getWindow("settings")).close()),
        outside: await attempt(b.openUrl("https://evil.example/")),
        plain: await attempt(b.openUrl("http://orbisk.local.dev/")),
      };
    });
    assert.equal(fromMain.close, 'window:close not allowed for window "main"');
    assert.match(fromMain.outside, /outside the allowed scope/);
    assert.match(fromMain.plain, /outside the allowed scope/);
  });

  test("the manual window gets no shell operation but may call the program's commands", async () => {
    await program.switchTo("main");
    await program.page(async (b) => {
      if (!(await b.getWindow("manual")))
        await b.openWindow("manual", { url: "/manual/index.html", title: "Quorvel Manual", width: 960, height: 760 });
    });
    await program.switchTo("manual", { bridge: false });
    const listen = await program.request({ kind: "listen", event: "open-manual" });
    assert.deepEqual(listen, { err: 'event:listen not allowed for window "manual"' });
    const windows = await program.request({ kind: "window", op: "exists", label: "main" });
    assert.deepEqual(windows, { err: 'window:get-all-windows not allowed for window "manual"' });
    const dialog = await program.request({ kind: "dialog", op: "message", text: "hello" });
    assert.deepEqual(dialog, { err: 'dialog:message not allowed for window "manual"' });
    const command = await program.request({ kind: "invoke", command: "get_cache_location", args: {} });
    assert.ok(command.ok && command.ok.currentDirectory, JSON.stringify(command));
  });

  test("a request without this run's key, or from a page outside app://, is refused", async () => {
    await program.switchTo("main");
    const noKey = "refused: the request carries no valid invocation key";
    const request = { kind: "invoke", command: "get_cache_location", args: {} };
    assert.deepEqual(await program.raw(request), { err: noKey });
    assert.deepEqual(await program.raw({ key: "00000000000000000000", ...request }), { err: noKey });
    assert.deepEqual(await program.raw("not even json"), { err: noKey });
    const key = await program.page(async () => window.__orbiskHost.key);
    assert.equal(key.length, 20);

    // A window the driver opens shows about:blank: no host object, and the
    // right key from there is refused as well.
    await program.driver.switchTo().newWindow("window");
    const outside = await program.driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.orbisk;
       if (!handler) return done({ host: typeof window.__orbiskHost, handler: false });
       handler.postMessage(JSON.stringify({ key: arguments[0], kind: "invoke", command: "get_cache_location", args: {} }))
         .then((text) => done({ host: typeof window.__orbiskHost, url: location.href, reply: JSON.parse(text) }),
               (error) => done({ host: typeof window.__orbiskHost, error: String(error) }));`,
      key,
    );
    assert.equal(outside.host, "undefined");
    assert.equal(outside.url, "about:blank");
    assert.deepEqual(outside.reply, { err: "refused: the request does not come from the program's own page" });
    await program.driver.close();
    await program.switchTo("main");
  });
});
