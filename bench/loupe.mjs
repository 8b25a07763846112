// The loupe and the held arrow key in the viewer, in the real program.
//
//   node bench/loupe.mjs --program build/orbisk [--data DIR] [--parts space,held] [--trials 20]
//        [--dwell 1] [--repeat-ms 30] [--held-steps 10] [--profile] [--verbose]
//
// Makes its photos once by code (24-megapixel JPEGs, through bench_previews beside the program)
// in the data folder (default: bench-data beside the checkout) and keeps them; every part starts a
// fresh program with an empty cache under a private X server and drops the folder on it.
//
// space: for each of --trials photos, shown at fit, wait --dwell seconds, press Space and time
//   from the key-down in the page to the file's own pixels at 100 %: the picture element shows the
//   photo (not its screen-sized stand-in) at its own pixel size, loaded, decode() done and one
//   animation frame painted. Space again returns to fit, the arrow key goes on to the next photo.
//   "cold": forward through the folder, every photo seen for the first time; "warm": back again
//   over the same photos. Where the time goes: key to the file's source set on the picture,
//   source to loaded, loaded to decoded, decoded to painted.
// held: the arrow key held down: key-downs (repeat set after the first) every --repeat-ms for
//   --held-steps photos, from a photo that was shown and left alone for --dwell seconds; each
//   animation frame notes what the view shows. Per step: how long from its key-down until the
//   view shows a picture of the photo current at that moment ("without its picture"), and
//   whether the step's own picture was painted before the next key; per trial: the longest
//   stretch with no picture at all, and the settling time from the last key-down to the last
//   photo's picture. "cold" forward over fresh photos, "warm" back over the same ones.
// --profile records the program's processes with perf during the cold passes and prints their
// top functions. Not a test: nothing here passes or fails.

import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { defaultDataDir, dropFolder, fmt, loadAverage, makePhotos, median, parseOptions, percentile, processTree, readIn, startHarness, startProfile } from "./lib/program-bench.mjs";

const defaults = { program: null, data: defaultDataDir, parts: ["space", "held"], trials: 20, dwell: 1, repeatMs: 30, heldSteps: 10, profile: false, verbose: false };
const usage = "usage: node bench/loupe.mjs --program build/orbisk [--data DIR] [--parts space,held] [--trials 20] [--dwell 1] [--repeat-ms 30] [--held-steps 10] [--profile] [--verbose]";

const options = parseOptions(process.argv.slice(2), defaults, usage);
const out = path.join(options.data, "loupe");
fs.mkdirSync(out, { recursive: true });
const WIDTH = 6000, HEIGHT = 4000;

// In the page: waits until the view shows a painted picture of `expected` (the stand-in counts).
async function waitShown(_bridge, expected) {
  const until = performance.now() + 60000;
  for (;;) {
    const s = window.__quorvelStores.main.getState();
    const img = document.querySelector("img.p-preview__picture");
    if (s.paths[s.currentIndex] === expected && img && img.dataset.path === expected && img.complete && img.naturalWidth > 0) {
      await img.decode().catch(() => {});
      await new Promise((resolve) => requestAnimationFrame(resolve));
      return;
    }
    if (performance.now() > until) throw new Error(`no picture of ${expected}`);
    await new Promise((resolve) => requestAnimationFrame(resolve));
  }
}

// In the page: notes the next Space key-down and when the picture's source becomes the file.
function armSpaceProbe() {
  const probe = { key: 0, sourceAt: 0, loadAt: 0 };
  window.__loupeProbe = probe;
  const own = (img) => img && !img.hasAttribute("data-stand-in") && img.getAttribute("src");
  const onKey = (event) => {
    if (event.code !== "Space" || probe.key) return;
    probe.key = performance.now();
    window.removeEventListener("keydown", onKey, true);
    const noteSource = () => {
      const img = document.querySelector("img.p-preview__picture");
      if (probe.sourceAt || !own(img)) return;
      probe.sourceAt = performance.now();
      if (img.complete) probe.loadAt = probe.sourceAt;
      else img.addEventListener("load", () => (probe.loadAt = performance.now()), { once: true });
      observer.disconnect();
    };
    const observer = new MutationObserver(noteSource);
    observer.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["src", "data-stand-in"] });
    noteSource();
  };
  window.addEventListener("keydown", onKey, true);
}

// In the page: waits for the file's own pixels at 100 % after the armed Space.
async function waitFullPixels(_bridge, expected, width, height) {
  const probe = window.__loupeProbe;
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  const until = performance.now() + 30000;
  for (;;) {
    const img = document.querySelector("img.p-preview__picture");
    const zoomed = !!document.querySelector(".p-preview--zoomed");
    if (probe.key && zoomed && img && img.dataset.path === expected && !img.hasAttribute("data-stand-in") && img.complete && img.naturalWidth === width && img.naturalHeight === height) {
      const loaded = performance.now();
      await img.decode().catch(() => {});
      const decoded = performance.now();
      await frame();
      const painted = performance.now();
      const sourceAt = probe.sourceAt || loaded;
      const loadAt = probe.loadAt || loaded;
      return {
        total: painted - probe.key,
        toSource: sourceAt - probe.key,
        toLoad: loadAt - sourceAt,
        toDecode: decoded - Math.max(loadAt, sourceAt),
        toPaint: painted - decoded,
      };
    }
    if (performance.now() > until) throw new Error(`no full pixels of ${expected} (zoomed ${zoomed}, ${img?.naturalWidth}x${img?.naturalHeight})`);
    await frame();
  }
}

async function waitFit(_bridge) {
  const until = performance.now() + 10000;
  while (document.querySelector(".p-preview--zoomed")) {
    if (performance.now() > until) throw new Error("still zoomed");
    await new Promise((resolve) => requestAnimationFrame(resolve));
  }
}

// In the page: the held key. Sends `steps` key-downs `interval` ms apart and notes every frame
// until the last photo's picture is painted (or 15 s).
async function holdKey(_bridge, key, steps, interval) {
  const store = window.__quorvelStores.main;
  const frames = [];
  const keys = [];
  let running = true;
  const sample = (t) => {
    const s = store.getState();
    const img = document.querySelector("img.p-preview__picture");
    const shown = img && img.complete && img.naturalWidth > 0 ? img.dataset.path : null;
    frames.push({ t, current: s.paths[s.currentIndex], shown });
    if (running) requestAnimationFrame(sample);
  };
  requestAnimationFrame(sample);
  await new Promise((resolve) => requestAnimationFrame(resolve));
  for (let i = 0; i < steps; i++) {
    const at = performance.now();
    document.body.dispatchEvent(new KeyboardEvent("keydown", { key, code: key, repeat: i > 0, bubbles: true, cancelable: true }));
    const s = store.getState();
    keys.push({ t: at, path: s.paths[s.currentIndex] });
    if (i + 1 < steps) await new Promise((resolve) => setTimeout(resolve, Math.max(0, at + interval - performance.now())));
  }
  document.body.dispatchEvent(new KeyboardEvent("keyup", { key, code: key, bubbles: true }));
  const last = keys.at(-1).path;
  const until = performance.now() + 15000;
  while (performance.now() < until) {
    const f = frames.at(-1);
    if (f && f.shown === last && f.current === last) break;
    await new Promise((resolve) => requestAnimationFrame(resolve));
  }
  await new Promise((resolve) => requestAnimationFrame(resolve));
  running = false;
  return { frames, keys };
}

/** The figures of one held trial (see the top). */
function heldFigures({ frames, keys }) {
  const steps = keys.map((key, k) => {
    const next = k + 1 < keys.length ? keys[k + 1].t : Infinity;
    // Until the view shows the photo that is current at that frame.
    const caught = frames.find((f) => f.t >= key.t && f.shown !== null && f.shown === f.current);
    const own = frames.find((f) => f.t >= key.t && f.t < next && f.shown === key.path);
    return { without: caught ? caught.t - key.t : Infinity, own: !!own };
  });
  let longestBlank = 0;
  let blankSince = null;
  for (const f of frames) {
    if (f.shown === null && blankSince === null) {
      // From the key-down that took the picture away.
      const key = [...keys].reverse().find((k) => k.t <= f.t);
      blankSince = key ? key.t : f.t;
    } else if (f.shown !== null && blankSince !== null) {
      longestBlank = Math.max(longestBlank, f.t - blankSince);
      blankSince = null;
    }
  }
  const last = keys.at(-1);
  const settled = frames.find((f) => f.t >= last.t && f.shown === last.path);
  return { steps, longestBlank, settle: settled ? settled.t - last.t : Infinity };
}

const harness = await startHarness(options.program, out);
const { Program, Key, makeHome, removeHome, sleep } = harness;

async function withProgram(dir, body) {
  readIn(dir);
  const home = makeHome("loupe");
  const program = await Program.start(home);
  try {
    const paths = await dropFolder(program, dir);
    await program.page(async () => {
      const s = window.__quorvelStores.main.getState();
      if (s.currentIndex !== 0) s.setCurrentIndex(0);
    });
    return await body(program, paths);
  } finally {
    await program.stop();
    removeHome(home);
  }
}

async function profiled(program, pass, name, body) {
  const profile = options.profile && pass === "cold" ? startProfile(processTree(program.process.pid), path.join(out, `${name}.perf`)) : null;
  if (profile) await sleep(500);
  const result = await body();
  if (profile) profiles.push({ name, file: path.join(out, `${name}.perf`), top: await profile.stop() });
  return result;
}

const profiles = [];
const spaceRows = [];
const heldRows = [];

// One folder for both parts: enough photos for the held trials, the first ones for Space.
const photoCount = Math.max(options.trials + 1, options.trials * options.heldSteps + 1);

if (options.parts.includes("space")) {
  const dir = makePhotos(options.program, options.data, "jpeg", photoCount, WIDTH, HEIGHT);
  const load = loadAverage();
  const passes = await withProgram(dir, async (program, paths) => {
    const body = await program.driver.findElement({ css: "body" });
    // Forward over trials + 1 photos, then back over the trials before the last.
    const photos = paths.slice(0, options.trials + 1);
    const result = { cold: [], warm: [] };
    const order = [...photos.map((p, i) => ["cold", p, i > 0 ? Key.ARROW_RIGHT : null]), ...photos.slice(0, -1).reverse().map((p) => ["warm", p, Key.ARROW_LEFT])];
    await program.page(waitShown, photos[0]);
    for (const pass of ["cold", "warm"]) {
      await profiled(program, pass, "loupe-space", async () => {
        for (const [p, expected, step] of order) {
          if (p !== pass) continue;
          if (step) await body.sendKeys(step);
          await program.page(waitShown, expected);
          await sleep(options.dwell * 1000);
          await program.page(armSpaceProbe);
          await body.sendKeys(Key.SPACE);
          const figures = await program.page(waitFullPixels, expected, WIDTH, HEIGHT);
          result[pass].push(figures);
          if (options.verbose) console.log(`space ${pass} ${path.basename(expected)}: ${figures.total.toFixed(0)} ms`);
          await body.sendKeys(Key.SPACE);
          await program.page(waitFit);
        }
      });
    }
    return result;
  });
  for (const pass of ["cold", "warm"]) spaceRows.push({ pass, load, loadAfter: loadAverage(), steps: passes[pass] });
}

if (options.parts.includes("held")) {
  const dir = makePhotos(options.program, options.data, "jpeg", photoCount, WIDTH, HEIGHT);
  const load = loadAverage();
  const passes = await withProgram(dir, async (program, paths) => {
    const result = { cold: [], warm: [] };
    await program.page(waitShown, paths[0]);
    for (const [pass, key] of [["cold", "ArrowRight"], ["warm", "ArrowLeft"]]) {
      await profiled(program, pass, "loupe-held", async () => {
        for (let trial = 0; trial < options.trials; trial++) {
          await sleep(options.dwell * 1000);
          const trace = await program.page(holdKey, key, options.heldSteps, options.repeatMs);
          const figures = heldFigures(trace);
          result[pass].push(figures);
          if (options.verbose) {
            const worst = Math.max(...figures.steps.map((s) => s.without));
            console.log(`held ${pass} ${trial + 1}: worst step ${worst.toFixed(0)} ms, longest blank ${figures.longestBlank.toFixed(0)} ms, settle ${figures.settle.toFixed(0)} ms`);
          }
          const settledOn = trace.keys.at(-1).path;
          await program.page(waitShown, settledOn);
        }
      });
    }
    return result;
  });
  for (const pass of ["cold", "warm"]) heldRows.push({ pass, load, loadAfter: loadAverage(), trials: passes[pass] });
}

const record = path.join(out, `loupe-${new Date().toISOString().replace(/[:.]/g, "-")}.json`);
fs.writeFileSync(record, JSON.stringify({ program: options.program, cores: os.cpus().length, options, spaceRows, heldRows }, null, 1));
console.log(`\nthe loupe with ${options.program}, ${os.cpus().length} cores, 24 MP JPEGs (every figure: ${record})`);
if (spaceRows.length) {
  console.log(`\nSpace after a ${options.dwell} s dwell to the file's own pixels at 100 %, ms from the key-down:`);
  console.log("pass  trials  median    p95    min    max | medians: to source   load  decode  paint |   load");
  for (const { pass, steps, load, loadAfter } of spaceRows) {
    const totals = steps.map((s) => s.total);
    const m = (k) => fmt(median(steps.map((s) => s[k])));
    console.log(
      `${pass.padEnd(5)} ${String(steps.length).padStart(6)} ${fmt(median(totals))} ${fmt(percentile(totals, 95))} ${fmt(Math.min(...totals))} ${fmt(Math.max(...totals))} |        ${m("toSource")}    ${m("toLoad")} ${m("toDecode")} ${m("toPaint")} | ${load.toFixed(1)}-${loadAfter.toFixed(1)}`,
    );
  }
}
if (heldRows.length) {
  console.log(`\nthe arrow key held (a key-down every ${options.repeatMs} ms, ${options.heldSteps} photos a trial, after a ${options.dwell} s dwell):`);
  console.log("  without its picture: ms from a step's key-down until the view shows the photo current then");
  console.log("  own: steps whose own picture was painted before the next key-down; blank: the longest stretch without any picture");
  console.log("  settle: from the last key-down to the last photo's picture");
  console.log("pass  trials steps | without: median   p95    max |  own | blank: median  p95 | settle: median  p95    max |   load");
  for (const { pass, trials, load, loadAfter } of heldRows) {
    const steps = trials.flatMap((t) => t.steps);
    const without = steps.map((s) => s.without);
    const own = steps.filter((s) => s.own).length / steps.length;
    const blank = trials.map((t) => t.longestBlank);
    const settle = trials.map((t) => t.settle);
    console.log(
      `${pass.padEnd(5)} ${String(trials.length).padStart(6)} ${String(steps.length).padStart(5)} |        ${fmt(median(without))} ${fmt(percentile(without, 95))} ${fmt(Math.max(...without))} | ${(own * 100).toFixed(0).padStart(3)}% |        ${fmt(median(blank))} ${fmt(percentile(blank, 95))} |         ${fmt(median(settle))} ${fmt(percentile(settle, 95))} ${fmt(Math.max(...settle))} | ${load.toFixed(1)}-${loadAfter.toFixed(1)}`,
    );
  }
}
for (const { name, file, top } of profiles) {
  console.log(`\nprofile of the cold pass, ${name} (perf report -i ${file}):`);
  for (const line of top) console.log(`  ${line}`);
}
harness.stop();
process.exit(0);
