// Shows whether two builds of the program look the same: both are driven through the same views
// and states (the main window at its default size, its panes, popovers and dialogs, and the
// settings, compare and contact sheet windows), in Japanese and in English, over the same folder;
// the screenshots are then compared pixel by pixel (ImageMagick's `compare -metric AE`), and so
// are the computed styles of every element at each screenshot.
//
//   node tools/compare-screens.mjs --before OLD/orbisk --after build/orbisk [--out DIR]
//
// Prints one line per screenshot with the number of differing pixels, and one with the number of
// differing computed values (the first of them listed); a difference of pixels leaves
// DIR/diff/NAME.png with them marked. Exits 1 when anything differs.
//
// Two runs of the same build already differ by a few thousand pixels here (the anti-aliasing of
// some texts, the shadows of dialogs, the stand-in's NEF pictures), so run it once with the same
// build on both sides to see that floor; the computed styles do not vary from run to run.

import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const e2e = path.join(here, "..", "tests", "e2e");
const lib = (name) => import(pathToFileURL(path.join(e2e, "lib", name)).href);

function parseArgs(argv) {
  const options = { out: path.join(os.tmpdir(), "quorvel-screens") };
  for (let i = 0; i < argv.length; i++) {
    const key = argv[i].replace(/^--/, "");
    if (key === "shoot") options.shoot = true;
    else options[key] = path.resolve(argv[++i]);
  }
  return options;
}

// The folder both builds look at, made once so that names, sizes and dates are the same.
async function makeShoot(folder, program) {
  const { writeJpeg, writePng } = await lib("fixtures.mjs");
  fs.mkdirSync(folder, { recursive: true });
  for (let i = 0; i < 4; i++) writePng(path.join(folder, `frame${i}.png`), 320, 200, [60 * i, 120, 200, 255]);
  writeJpeg(path.join(folder, "photo.jpg"), 600, 400);
  const tool = path.join(path.dirname(program), "tests", "nefhost", "make-nef-fixture");
  if (fs.existsSync(tool) && spawnSync(tool, [path.join(folder, "nikon.nef")]).status !== 0) throw new Error(`${tool} failed`);
  const when = new Date("2026-01-02T03:04:05Z");
  for (const name of fs.readdirSync(folder)) fs.utimesSync(path.join(folder, name), when, when);
}

// Every element's computed style (and its ::before and ::after), by the element's place in the page:
// what the style sheets make of each element, whatever the painting does.
async function computedStyles() {
  const styles = {};
  const serialise = (style) => Array.from(style, (name) => `${name}:${style.getPropertyValue(name)}`).join(";");
  const walk = (el, at) => {
    const key = `${at}/${el.tagName.toLowerCase()}${el.classList.length ? `.${[...el.classList].join(".")}` : ""}`;
    styles[key] = serialise(getComputedStyle(el));
    for (const pseudo of ["::before", "::after"]) {
      const style = getComputedStyle(el, pseudo);
      if (style.content !== "none" && style.content !== "normal") styles[`${key}${pseudo}`] = serialise(style);
    }
    [...el.children].forEach((child, i) => walk(child, `${key}[${i}]`));
  };
  walk(document.documentElement, "");
  return styles;
}

// One build: every state in both languages, as NAME.png in E2E_OUT.
async function shoot(folder) {
  const { Program, makeHome, removeHome, sleep } = await lib("harness.mjs");
  const { Key, Origin } = await import(pathToFileURL(path.join(e2e, "node_modules", "selenium-webdriver", "index.js")).href);
  for (const lang of ["ja", "en"]) {
    const home = makeHome(`screens-${lang}`);
    // Scroll bars that stay put, rather than fade in and out as a pane changes.
    const env = { GTK_OVERLAY_SCROLLING: "0" };
    const program = await Program.start(home, { env: { ...env, LANGUAGE: lang, LANG: lang === "ja" ? "ja_JP.UTF-8" : "en_US.UTF-8" } });
    const page = (fn, ...args) => program.page(fn, ...args);
    const paths = () => page(async () => window.__quorvelStores.main.getState().paths.length);
    // A page busy opening a dialog or a window may fail to answer once; the next try counts.
    const until = (fn, what, ...args) => program.until(() => page(fn, ...args).catch(() => false), what);
    // Nothing under the pointer, nothing focused, everything loaded and painted.
    const settle = async () => {
      await page(async () => document.activeElement?.blur());
      const height = await page(async () => innerHeight);
      await program.driver.actions().move({ x: 2, y: height - 2, origin: Origin.VIEWPORT }).perform();
      await until(async () => [...document.images].every((img) => img.complete), "the pictures to load");
      // The overlay scroll bars fade out a second after a pane's content changes.
      await sleep(1500);
      await page(async () => {
        for (let i = 0; i < 3; i++) await new Promise((resolve) => requestAnimationFrame(resolve));
      });
    };
    const shot = async (name) => {
      await settle();
      await program.screenshot(`${lang}-${name}`);
      fs.writeFileSync(path.join(process.env.E2E_OUT, `${lang}-${name}.styles.json`), JSON.stringify(await page(computedStyles)));
    };
    const click = async (selector, index = 0) => {
      await until(async (_b, css, i) => !!document.querySelectorAll(css)[i], selector, selector, index);
      await (await program.driver.findElements({ css: selector }))[index].click();
    };
    const show = (name) =>
      page(async (_b, n) => {
        const s = window.__quorvelStores.main.getState();
        s.setCurrentIndex(s.paths.findIndex((p) => p.endsWith(`/${n}`)));
      }, name);
    const cropMode = (on) => page(async (_b, value) => window.__quorvelStores.main.getState().setCropMode(value), on);
    try {
      await until(async () => !!document.querySelector(".l-app"), "the main window");
      await shot("main-start");
      await page(async (b, dir) => b.emitTo("main", "drag-drop", { paths: [dir], position: { x: 40, y: 40 } }), folder);
      const count = fs.readdirSync(folder).length;
      await program.until(async () => (await paths()) === count, "the folder");
      await program.until(async () => (await page(async () => window.__quorvelStores.progress.getState().scan)) === null, "the scan to end");
      await show("photo.jpg");
      await until(async () => document.querySelector(".p-preview img")?.naturalWidth > 0, "the photo in the viewer");
      await shot("main-viewer");
      const tabs = await page(async () => document.querySelectorAll(".l-app__tab").length);
      for (let i = 1; i < tabs; i++) {
        await click(".l-app__tab", i);
        await shot(`main-right-tab${i}`);
      }
      await click(".l-app__tab", 0);
      if (count > 5) {
        await show("nikon.nef");
        await until(async () => !!document.querySelector(".p-nikon-develop select") && !document.querySelector(".p-nikon-develop").textContent.includes("確認中"), "the Nikon panel");
        await shot("main-nikon");
      }
      await show("photo.jpg");
      await cropMode(true);
      await until(async () => !!document.querySelector(".p-crop-overlay"), "the crop overlay");
      await shot("main-crop");
      await cropMode(false);
      await page(async () => {
        const s = window.__quorvelStores.main.getState();
        for (const p of s.paths.filter((p) => /frame[01]\.png$/.test(p))) s.toggleChecked(p);
      });
      await shot("main-checked");
      await click(`.p-top-bar button[title="${lang === "ja" ? "その他の操作" : "More actions"}"]`);
      await shot("main-more-actions");
      await program.driver.actions().sendKeys(Key.ESCAPE).perform();
      await until(async () => !document.querySelector(".p-top-bar__popover"), "the menu to close");
      await click(".p-top-bar__button--primary");
      await until(async () => !!document.querySelector(".p-bulk-export-dialog"), "the bulk export dialog");
      await shot("main-bulk-export");
      await page(async () => document.querySelector(".p-bulk-export-dialog .c-modal__close")?.click());
      await until(async () => !document.querySelector(".p-bulk-export-dialog"), "the dialog to close");
      await page(async () => window.__quorvelStores.view.getState().setGridView(true));
      await until(async () => document.querySelectorAll(".p-grid-view .p-thumb-cell__image").length > 0, "the grid");
      await shot("main-grid");
      await page(async () => window.__quorvelStores.view.getState().setGridView(false));

      await page(async () => window.__quorvelWindows.openCompareWindow());
      await program.switchTo("compare", { ms: 30000 });
      await until(async () => [...document.querySelectorAll(".p-compare img")].some((img) => img.naturalWidth > 0), "the compared photos");
      await shot("compare");
      await program.switchTo("main");
      await page(async () => window.__quorvelStores.main.getState().selectAll());
      await page(async () => window.__quorvelWindows.openContactSheetWindow());
      await program.switchTo("contact-sheet", { ms: 30000 });
      await until(async () => document.querySelectorAll(".p-contact-sheet img").length > 0, "the contact sheet");
      await shot("contact-sheet");
      await program.switchTo("main");
      await page(async () => window.__quorvelWindows.openSettingsWindow());
      await program.switchTo("settings", { ms: 30000 });
      const settingsTabs = await until(async () => document.querySelectorAll(".p-settings__tab").length, "the settings tabs");
      for (let i = 0; i < settingsTabs; i++) {
        await click(".p-settings__tab", i);
        await shot(`settings-tab${i}`);
      }
      await program.switchTo("main");
    } finally {
      await program.stop();
      removeHome(home);
    }
  }
}

function differingPixels(a, b, diff) {
  const run = spawnSync("compare", ["-metric", "AE", a, b, diff], { encoding: "utf8" });
  if (run.status > 1) throw new Error(`compare ${a} ${b}: ${run.stderr}`);
  return Number(run.stderr.trim().split(/\s/)[0]);
}

const options = parseArgs(process.argv.slice(2));
if (options.shoot) {
  await shoot(options.folder);
  process.exit(0);
}
if (!options.before || !options.after) {
  console.error("usage: node tools/compare-screens.mjs --before PATH-TO-orbisk --after PATH-TO-orbisk [--out DIR]");
  process.exit(2);
}
fs.rmSync(options.out, { recursive: true, force: true });
const folder = path.join(options.out, "shoot");
await makeShoot(folder, options.after);
const { startXvfb } = await lib("xvfb.mjs");
const { server, display } = await startXvfb();
try {
  for (const side of ["before", "after"]) {
    const out = path.join(options.out, side);
    fs.mkdirSync(out, { recursive: true });
    const child = spawn(process.execPath, [fileURLToPath(import.meta.url), "--shoot", "--folder", folder], {
      stdio: "inherit",
      env: { ...process.env, DISPLAY: display, E2E_PROGRAM: options[side], E2E_OUT: out },
    });
    const code = await new Promise((resolve) => child.on("exit", (c, signal) => resolve(signal ? 1 : c)));
    if (code !== 0) throw new Error(`shooting the ${side} build failed (${code})`);
  }
} finally {
  server.kill("SIGTERM");
}
// The computed styles that differ, element by element: a different look that the pixels may hide
// among the painting's own variations.
function styleDifferences(before, after) {
  const read = (file) => JSON.parse(fs.readFileSync(file, "utf8"));
  const [a, b] = [read(before), read(after)];
  const found = [];
  for (const key of new Set([...Object.keys(a), ...Object.keys(b)])) {
    if (a[key] === b[key]) continue;
    if (!(key in a) || !(key in b)) {
      found.push(`${key}: only in the ${key in a ? "before" : "after"} build`);
      continue;
    }
    const values = (text) => new Map(text.split(";").map((d) => [d.slice(0, d.indexOf(":")), d.slice(d.indexOf(":") + 1)]));
    const [va, vb] = [values(a[key]), values(b[key])];
    for (const [name, value] of va) if (vb.get(name) !== value) found.push(`${key} ${name}: ${value} -> ${vb.get(name)}`);
  }
  return found;
}

fs.mkdirSync(path.join(options.out, "diff"), { recursive: true });
let differing = 0;
for (const name of fs.readdirSync(path.join(options.out, "before")).sort()) {
  if (name.endsWith(".styles.json")) {
    const found = styleDifferences(path.join(options.out, "before", name), path.join(options.out, "after", name));
    if (found.length > 0) differing++;
    console.log(`${name}: ${found.length} computed values differ${found.length ? `\n  ${found.slice(0, 20).join("\n  ")}` : ""}`);
    continue;
  }
  if (!name.endsWith(".png")) continue;
  const after = path.join(options.out, "after", name);
  if (!fs.existsSync(after)) {
    console.log(`${name}: missing in the after build`);
    differing++;
    continue;
  }
  const pixels = differingPixels(path.join(options.out, "before", name), after, path.join(options.out, "diff", name));
  if (pixels === 0) fs.rmSync(path.join(options.out, "diff", name));
  else differing++;
  console.log(`${name}: ${pixels} pixels differ`);
}
process.exit(differing > 0 ? 1 : 0);
