// Stepping in the viewer: how long from the arrow key to the next picture on screen.
//
//   node bench/stepping.mjs --program build/orbisk [--data DIR] [--jpegs 30] [--raws 20]
//        [--dwell 0.3,1.5,0] [--sets jpeg,raw] [--breakdown] [--verbose]
//
// Makes its photos once by code (24-megapixel JPEGs and DNGs with a full-size embedded JPEG,
// through bench_previews beside the program) in the data folder (default: bench-data beside the
// checkout) and keeps them; it starts a private X server and, for every set and dwell, a
// fresh program with an empty cache. It opens the folder and steps with the arrow key: forward
// through the whole folder (cold: every image is seen for the first time, the preloader only has
// the dwell to work ahead), then back again (warm: the neighbour preloader had every image).
//
// A step's time runs from the key-down in the page to the animation frame after the new
// picture's decode(): the picture element of the new image is complete and decoded, and one frame
// was painted. "Dwell 0" presses the next key as soon as the picture is painted (keys held down).
// Prints every step with --verbose, then median and 95th percentile per set, pass and dwell; with
// --breakdown also where the time went (key to the new picture's source, source to loaded, loaded
// to decoded, decoded to painted). Every step is also written as JSON into DIR/stepping.
// Not a test: nothing here passes or fails.

import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { defaultDataDir, dropFolder, fmt, makePhotos, median, parseOptions, percentile, startHarness } from "./lib/program-bench.mjs";

const defaults = { program: null, data: defaultDataDir, jpegs: 30, raws: 20, dwell: [0.3, 1.5, 0], sets: ["jpeg", "raw"], breakdown: false, verbose: false };
const usage = "usage: node bench/stepping.mjs --program build/orbisk [--data DIR] [--jpegs 30] [--raws 20] [--dwell 0.3,1.5,0] [--sets jpeg,raw] [--breakdown] [--verbose]";

const options = parseOptions(process.argv.slice(2), defaults, usage);
const out = path.join(options.data, "stepping");
fs.mkdirSync(out, { recursive: true });

// In the page: note each arrow key's time and wait for the new image's picture to be painted.
function installProbe() {
  if (window.__stepProbe) return;
  const probe = { key: 0, before: null, sourceAt: 0, loadAt: 0 };
  window.__stepProbe = probe;
  const picture = () => document.querySelector("img.p-preview__picture");
  window.addEventListener(
    "keydown",
    (event) => {
      if (event.key !== "ArrowRight" && event.key !== "ArrowLeft") return;
      probe.key = performance.now();
      probe.before = picture()?.getAttribute("src") ?? null;
      probe.sourceAt = 0;
      probe.loadAt = 0;
    },
    true,
  );
  new MutationObserver(() => {
    const img = picture();
    if (!probe.sourceAt && img && img.getAttribute("src") !== probe.before) {
      probe.sourceAt = performance.now();
      if (img.complete) probe.loadAt = probe.sourceAt;
      else img.addEventListener("load", () => (probe.loadAt = performance.now()), { once: true });
    }
  }).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["src"] });
}

async function waitPainted(_bridge, expected) {
  const probe = window.__stepProbe;
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  const until = performance.now() + 30000;
  for (;;) {
    const state = window.__quorvelStores.main.getState();
    const img = document.querySelector("img.p-preview__picture");
    const own = img && (img.dataset.path ? img.dataset.path === expected : img.getAttribute("src") !== probe.before);
    if (state.paths[state.currentIndex] === expected && own && img.complete && img.naturalWidth > 0) {
      const loaded = performance.now();
      await img.decode().catch(() => {});
      const decoded = performance.now();
      await frame();
      const painted = performance.now();
      const sourceAt = probe.sourceAt || loaded;
      return {
        total: painted - probe.key,
        toSource: sourceAt - probe.key,
        toLoad: (probe.loadAt || loaded) - sourceAt,
        toDecode: decoded - Math.max(probe.loadAt || loaded, sourceAt),
        toPaint: painted - decoded,
        natural: [img.naturalWidth, img.naturalHeight],
      };
    }
    if (performance.now() > until) throw new Error(`no picture of ${expected}`);
    await frame();
  }
}

async function runOne(harness, Key, kind, dir, dwell) {
  const { Program, makeHome, removeHome, sleep } = harness;
  const home = makeHome(`stepping-${kind}`);
  const program = await Program.start(home);
  try {
    const paths = await dropFolder(program, dir);
    // Sorting by capture time may have moved the first image away from the start.
    await program.page(async () => {
      const s = window.__quorvelStores.main.getState();
      if (s.currentIndex !== 0) s.setCurrentIndex(0);
    });
    await program.page(installProbe);
    // The first picture, and a moment for the thumbnails of the strip to settle.
    await program.page(async (_b, first) => {
      const until = performance.now() + 60000;
      for (;;) {
        const img = document.querySelector("img.p-preview__picture");
        if (img && img.complete && img.naturalWidth > 0 && window.__quorvelStores.main.getState().paths[0] === first) return;
        if (performance.now() > until) throw new Error("no first picture");
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    }, paths[0]);
    await sleep(2000);
    const passes = { cold: [], warm: [] };
    const order = [
      ...paths.slice(1).map((p) => ["cold", Key.ARROW_RIGHT, p]),
      ...paths.slice(0, -1).reverse().map((p) => ["warm", Key.ARROW_LEFT, p]),
    ];
    for (const [pass, key, expected] of order) {
      await program.driver.actions().sendKeys(key).perform();
      const step = await program.page(waitPainted, expected);
      passes[pass].push(step);
      if (options.verbose) console.log(`${kind} dwell ${dwell}s ${pass} ${path.basename(expected)}: ${step.total.toFixed(0)} ms (${step.natural.join("x")})`);
      if (dwell > 0) await sleep(dwell * 1000);
    }
    return passes;
  } finally {
    await program.stop();
    removeHome(home);
  }
}

const harness = await startHarness(options.program, out);
const { Key } = harness;

const rows = [];
for (const kind of options.sets) {
  const dir = makePhotos(options.program, options.data, kind, kind === "jpeg" ? options.jpegs : options.raws);
  for (const dwell of options.dwell) {
    const load = os.loadavg()[0];
    const passes = await runOne(harness, Key, kind, dir, dwell);
    for (const pass of ["cold", "warm"]) rows.push({ kind, dwell, pass, load, steps: passes[pass] });
  }
}
const record = path.join(out, `stepping-${new Date().toISOString().replace(/[:.]/g, "-")}.json`);
fs.writeFileSync(record, JSON.stringify({ program: options.program, cores: os.cpus().length, rows }, null, 1));

console.log(`\nstepping with ${options.program}, ${os.cpus().length} cores; ms from key-down to the painted picture`);
console.log(`(every step: ${record}; "load": the 1-minute load average when the run started)`);
console.log("set   dwell  pass   steps  median    p95    min    max   load" + (options.breakdown ? "   | medians: to source   load  decode  paint" : ""));
for (const { kind, dwell, pass, load, steps } of rows) {
  const totals = steps.map((s) => s.total).sort((a, b) => a - b);
  let line = `${kind.padEnd(5)} ${String(dwell).padStart(5)}  ${pass}  ${String(steps.length).padStart(6)} ${fmt(median(totals))} ${fmt(percentile(totals, 95))} ${fmt(totals[0])} ${fmt(totals.at(-1))} ${load.toFixed(1).padStart(6)}`;
  if (options.breakdown) {
    const m = (k) => fmt(median(steps.map((s) => s[k])));
    line += `   |          ${m("toSource")} ${m("toLoad")} ${m("toDecode")} ${m("toPaint")}`;
  }
  console.log(line);
}
harness.stop();
process.exit(0);
