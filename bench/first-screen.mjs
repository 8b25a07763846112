// The first screen: from dropping a folder of photos on the main window to the first screenful
// of thumbnails decoded and painted, in the real program.
//
//   node bench/first-screen.mjs --program build/orbisk [--data DIR] [--count 1000]
//        [--size 3000x2000] [--trials 20] [--views strip,grid] [--profile] [--verbose]
//
// Makes its photos once by code (--count JPEGs of --size, through bench_previews beside the
// program) in the data folder (default: bench-data beside the checkout) and keeps them. Every
// trial starts a fresh program under a private X server, drops the folder on the main window and
// waits until the folder is listed (no scan running, every photo in the store) and every thumbnail
// cell on screen (inside its strip or grid and inside the window) has its image loaded; then
// decode() of those images and one animation frame: the first screenful is painted.
// - "cold": a fresh set of per-user folders (empty thumbnail cache, no capture times cached);
// - "warm": the same per-user folders every time, filled by an untimed trial first.
// Cold and warm trials alternate. "strip": the default layout (viewer and filmstrip); "grid": the
// grid view turned on before the drop.
// Where the time goes, medians over the trials (ms from the drop): the listing in the store,
// the first cell on screen, the first and the last screen cell's thumbnail answer (its image
// source set), the last image loaded, all decoded, painted; then, for the same window, the CPU time
// of the page's and the back end's threads beside the time they stood runnable but waited for a
// CPU (the kernel's scheduler statistics: on a loaded machine most of the wall time is the latter),
// and how long the page's event loop was held up. Every trial's record keeps each screen cell's
// times, the event loop's hold-ups and the threads' times by name. --profile adds one cold trial of each
// view under `perf record` of the program's processes and prints their top functions.
// Not a test: nothing here passes or fails.

import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { defaultDataDir, dropFolder, fmt, loadAverage, makePhotos, median, parseOptions, percentile, processTree, readIn, startHarness, startProfile } from "./lib/program-bench.mjs";

const defaults = { program: null, data: defaultDataDir, count: 1000, size: [3000, 2000], trials: 20, views: ["strip", "grid"], profile: false, verbose: false };
const usage = "usage: node bench/first-screen.mjs --program build/orbisk [--data DIR] [--count 1000] [--size 3000x2000] [--trials 20] [--views strip,grid] [--profile] [--verbose]";

const options = parseOptions(process.argv.slice(2), defaults, usage);
const out = path.join(options.data, "first-screen");
fs.mkdirSync(out, { recursive: true });

// In the page, before the drop: when the listing reaches the store, when each thumbnail cell
// appears, gets its image source (the thumbnail's answer) and loads it.
function installProbe() {
  const now = () => performance.now();
  const record = { listedAt: 0, cells: {}, stalls: [] };
  // The page's event loop: every gap of more than 50 ms between two ticks of a 10 ms timer.
  let tick = now();
  setInterval(() => {
    const t = now();
    if (t - tick > 50) record.stalls.push([tick, t - tick]);
    tick = t;
  }, 10);
  window.__firstScreen = record;
  const cellOf = (path) => (record.cells[path] ??= { mounted: 0, source: 0, loaded: 0 });
  window.__quorvelStores.main.subscribe((s) => {
    if (!record.listedAt && s.paths.length > 0) record.listedAt = now();
  });
  const noteCell = (cell) => {
    const entry = cellOf(cell.dataset.path);
    if (!entry.mounted) entry.mounted = now();
    const img = cell.querySelector(".p-thumb-cell__image");
    if (img && img.getAttribute("src") && !entry.source) entry.source = now();
  };
  new MutationObserver((changes) => {
    for (const change of changes) {
      const target = change.target;
      if (change.type === "attributes") {
        const cell = target.closest?.(".p-thumb-cell");
        if (cell) noteCell(cell);
        continue;
      }
      for (const node of change.addedNodes) {
        if (node.nodeType !== 1) continue;
        const cells = node.matches(".p-thumb-cell") ? [node] : [...node.querySelectorAll(".p-thumb-cell")];
        const parentCell = node.closest(".p-thumb-cell");
        if (parentCell) cells.push(parentCell);
        cells.forEach(noteCell);
      }
    }
  }).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["src"] });
  document.addEventListener(
    "load",
    (event) => {
      const cell = event.target.closest?.(".p-thumb-cell");
      if (cell && event.target.matches(".p-thumb-cell__image")) {
        const entry = cellOf(cell.dataset.path);
        if (!entry.loaded) entry.loaded = now();
      }
    },
    true,
  );
}

// In the page: waits for the first screenful and gives its timeline, in ms from the drop.
async function waitFirstScreen(_bridge, total) {
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  const onScreen = () => {
    const cells = [];
    for (const cell of document.querySelectorAll(".p-thumb-cell")) {
      const box = cell.closest(".p-filmstrip__strip, .p-grid-view__scroll");
      if (!box) continue;
      const r = cell.getBoundingClientRect();
      const b = box.getBoundingClientRect();
      const left = Math.max(r.left, b.left, 0), right = Math.min(r.right, b.right, window.innerWidth);
      const top = Math.max(r.top, b.top, 0), bottom = Math.min(r.bottom, b.bottom, window.innerHeight);
      if (right > left && bottom > top) cells.push(cell);
    }
    return cells;
  };
  const ready = (cell) => {
    const img = cell.querySelector(".p-thumb-cell__image");
    return img && img.complete && img.naturalWidth > 0;
  };
  const until = performance.now() + 120000;
  for (;;) {
    const s = window.__quorvelStores.main.getState();
    const listed = s.paths.length === total && window.__quorvelStores.progress.getState().scan === null;
    const cells = listed ? onScreen() : [];
    if (cells.length > 0 && cells.every(ready)) {
      const loadedSeen = performance.now();
      await Promise.all(cells.map((cell) => cell.querySelector(".p-thumb-cell__image").decode().catch(() => {})));
      const decoded = performance.now();
      await frame();
      const painted = performance.now();
      // A cell re-rendered meanwhile is checked again.
      if (!onScreen().every(ready)) continue;
      const t0 = window.__benchDropAt;
      const r = window.__firstScreen;
      const entries = cells.map((cell) => r.cells[cell.dataset.path] ?? { mounted: 0, source: 0, loaded: 0 });
      const at = (v) => (v ? v - t0 : NaN);
      const times = (key) => entries.map((e) => at(e[key])).filter(Number.isFinite);
      const picture = document.querySelector("img.p-preview__picture");
      return {
        cells: cells.length,
        listed: at(r.listedAt),
        firstMounted: Math.min(...times("mounted")),
        firstSource: Math.min(...times("source")),
        lastSource: Math.max(...times("source")),
        lastLoaded: Math.max(...times("loaded"), at(loadedSeen)),
        decoded: at(decoded),
        painted: at(painted),
        picture: picture && picture.complete && picture.naturalWidth > 0,
        dropWall: performance.timeOrigin + t0,
        stalls: r.stalls.filter(([t]) => t >= t0).map(([t, d]) => [t - t0, d]),
        timeline: Object.fromEntries(cells.map((cell, i) => [cell.dataset.path, [at(entries[i].mounted), at(entries[i].source), at(entries[i].loaded)]])),
      };
    }
    if (performance.now() > until) throw new Error(`no first screen (listed ${listed}, ${cells.length} cells)`);
    await frame();
  }
}

const harness = await startHarness(options.program, out);
const { Program, makeHome, removeHome, sleep } = harness;
const dir = makePhotos(options.program, options.data, "jpeg", options.count, options.size[0], options.size[1]);
const total = fs.readdirSync(dir).filter((name) => name.endsWith(".jpg")).length;

// A start reopens the folder the page remembered (its browse session in the web view's local
// storage, written as late as the program's quit): the warm trials forget it before each start, so
// that every trial opens the folder by its drop.
function forgetSession(home) {
  const data = path.join(home, "data");
  if (!fs.existsSync(data)) return;
  for (const app of fs.readdirSync(data)) fs.rmSync(path.join(data, app, "webview", "localstorage"), { recursive: true, force: true });
}

// CPU time and time spent runnable but waiting for a CPU, in ms, of every thread of the program's
// processes, keyed by process and thread name (the kernel's scheduler statistics).
function threadTimes(pids) {
  const times = {};
  for (const pid of pids) {
    let tasks = [];
    try {
      tasks = fs.readdirSync(`/proc/${pid}/task`);
    } catch {
      continue;
    }
    let processName = "";
    try {
      processName = fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim();
    } catch {
      continue;
    }
    for (const tid of tasks) {
      try {
        const name = fs.readFileSync(`/proc/${pid}/task/${tid}/comm`, "utf8").trim();
        const [onCpu, waiting] = fs.readFileSync(`/proc/${pid}/task/${tid}/schedstat`, "utf8").split(" ").map(Number);
        times[`${pid}/${tid}`] = { name: `${processName}:${tid === String(pid) ? "main" : name}`, cpu: onCpu / 1e6, wait: waiting / 1e6 };
      } catch {
        // gone meanwhile
      }
    }
  }
  return times;
}

// The difference of two snapshots, summed by name, the largest first.
function threadTimesSince(before, after) {
  const sums = {};
  for (const [id, t] of Object.entries(after)) {
    const b = before[id] ?? { cpu: 0, wait: 0 };
    const sum = (sums[t.name] ??= { cpu: 0, wait: 0 });
    sum.cpu += t.cpu - b.cpu;
    sum.wait += t.wait - b.wait;
  }
  return Object.fromEntries(Object.entries(sums).sort((a, b) => b[1].cpu + b[1].wait - (a[1].cpu + a[1].wait)));
}

async function trial(home, view, profileFile = null) {
  readIn(dir);
  forgetSession(home);
  const program = await Program.start(home);
  try {
    if (view === "grid") await program.page(async () => window.__quorvelStores.view.getState().setGridView(true));
    // The window laid out and idle before the drop.
    await program.page(async () => {
      for (let i = 0; i < 3; i++) await new Promise((resolve) => requestAnimationFrame(resolve));
    });
    await sleep(500);
    await program.page(installProbe);
    const profile = profileFile ? startProfile(processTree(program.process.pid), profileFile) : null;
    if (profile) await sleep(500);
    const tree = processTree(program.process.pid);
    const before = threadTimes(tree);
    await dropFolder(program, dir);
    const result = await program.page(waitFirstScreen, total);
    result.threads = threadTimesSince(before, threadTimes(tree));
    result.top = profile ? await profile.stop() : null;
    if (!(result.listed >= 0)) throw new Error("the listing was in the store before the drop (a session restored at start?)");
    return result;
  } finally {
    await program.stop();
  }
}

const rows = [];
const warmHomes = {};
for (const view of options.views) {
  warmHomes[view] = makeHome(`first-screen-warm-${view}`);
  await trial(warmHomes[view], view);
  const results = { cold: [], warm: [] };
  const load = loadAverage();
  for (let i = 0; i < options.trials; i++) {
    for (const pass of ["cold", "warm"]) {
      const home = pass === "cold" ? makeHome(`first-screen-cold-${view}`) : warmHomes[view];
      const result = await trial(home, view);
      if (pass === "cold") removeHome(home);
      results[pass].push(result);
      if (options.verbose) {
        console.log(`${view} ${pass} ${i + 1}: ${result.painted.toFixed(0)} ms, ${result.cells} cells (listed at ${result.listed.toFixed(0)})`);
        const busiest = Object.entries(result.threads).slice(0, 8);
        console.log(`  threads (cpu/waiting for a cpu, ms): ${busiest.map(([name, t]) => `${name} ${t.cpu.toFixed(0)}/${t.wait.toFixed(0)}`).join(", ")}`);
      }
    }
  }
  for (const pass of ["cold", "warm"]) rows.push({ view, pass, load, loadAfter: loadAverage(), results: results[pass] });
  if (options.profile) {
    const home = makeHome(`first-screen-profile-${view}`);
    const file = path.join(out, `first-screen-${view}.perf`);
    const result = await trial(home, view, file);
    removeHome(home);
    rows.push({ view, pass: "profile", file, result });
  }
  removeHome(warmHomes[view]);
}

const record = path.join(out, `first-screen-${new Date().toISOString().replace(/[:.]/g, "-")}.json`);
fs.writeFileSync(record, JSON.stringify({ program: options.program, cores: os.cpus().length, count: total, size: options.size, rows }, null, 1));

console.log(`\nfirst screen of ${total} JPEGs of ${options.size.join(" x ")} with ${options.program}, ${os.cpus().length} cores`);
console.log(`(every trial: ${record}; "load": the 1-minute load average at the start and the end)`);
console.log("ms from the drop to the first screenful of thumbnails painted, and medians of where the time went:");
console.log("view  pass  trials cells  median    p95    min    max |  listed  1st cell 1st answer last answer last loaded decoded painted |   load");
for (const row of rows) {
  if (row.pass === "profile") continue;
  const { view, pass, results, load, loadAfter } = row;
  const painted = results.map((r) => r.painted);
  const m = (key, width = 7) => fmt(median(results.map((r) => r[key])), width);
  console.log(
    `${view.padEnd(5)} ${pass.padEnd(5)} ${String(results.length).padStart(6)} ${fmt(median(results.map((r) => r.cells)), 5)} ${fmt(median(painted))} ${fmt(percentile(painted, 95))} ${fmt(Math.min(...painted))} ${fmt(Math.max(...painted))} | ${m("listed")} ${m("firstMounted", 9)} ${m("firstSource", 10)} ${m("lastSource", 11)} ${m("lastLoaded", 11)} ${m("decoded")} ${m("painted")} | ${load.toFixed(1)}-${loadAfter.toFixed(1)}`,
  );
}
// Where the threads' time went, medians over the trials: CPU time and time spent runnable but
// waiting for a CPU (a loaded machine), of the page's main thread, the page's other threads, the
// back end's main thread and its command threads; and the page's event loop held up for more than
// 50 ms at a time, summed.
const groupOf = (name) =>
  name.startsWith("WebKitWebProces:") ? (name === "WebKitWebProces:main" ? "page main" : "page others")
    : name === "orbisk:main" ? "back end main" : name.startsWith("orbisk:") ? "back end others" : "other";
const groups = ["page main", "page others", "back end main", "back end others"];
console.log("\nwhere the threads' time went (medians, ms: cpu / waiting for a cpu) and the page's event loop held up:");
console.log(`view  pass  | ${groups.map((g) => g.padStart(17)).join(" ")} | held up`);
for (const row of rows) {
  if (row.pass === "profile") continue;
  const sums = row.results.map((r) => {
    const by = {};
    for (const [name, t] of Object.entries(r.threads)) {
      const g = (by[groupOf(name)] ??= { cpu: 0, wait: 0 });
      g.cpu += t.cpu;
      g.wait += t.wait;
    }
    return by;
  });
  const cell = (g) => `${fmt(median(sums.map((s) => s[g]?.cpu ?? 0)), 7)} /${fmt(median(sums.map((s) => s[g]?.wait ?? 0)), 7)}`;
  const held = median(row.results.map((r) => r.stalls.reduce((sum, [, d]) => sum + d, 0)));
  console.log(`${row.view.padEnd(5)} ${row.pass.padEnd(5)} | ${groups.map(cell).join(" ")} | ${fmt(held, 7)}`);
}
for (const row of rows) {
  if (row.pass !== "profile") continue;
  console.log(`\nprofile of one cold trial, ${row.view} (${row.result.painted.toFixed(0)} ms; perf report -i ${row.file}):`);
  for (const line of row.result.top) console.log(`  ${line}`);
}
harness.stop();
process.exit(0);
