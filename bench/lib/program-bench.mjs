// What the benchmarks that drive the real program share: the private X server and the e2e
// harness, photo folders made by code and kept for the next run, opening a folder by a drop,
// statistics, and a perf profile of the program's processes.

import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const e2eDir = path.join(here, "..", "..", "tests", "e2e");

/** The default folder of the data sets: bench-data beside the checkout, shared by every run. */
export const defaultDataDir = path.resolve(here, "..", "..", "..", "bench-data");

/**
 * Reads `--name value` options into a copy of `defaults` (`--held-steps` sets `heldSteps`): a
 * number default takes a number, an array a list split at commas (of numbers, split at commas or
 * "x", when its first element is one), a `false` default is a flag, `program` and `data` are
 * paths, anything else a text. `program` is required.
 */
export function parseOptions(argv, defaults, usage) {
  const o = { ...defaults };
  for (let i = 0; i < argv.length; i++) {
    const key = argv[i].startsWith("--") ? argv[i].slice(2).replace(/-(.)/g, (_, c) => c.toUpperCase()) : "";
    if (!(key in defaults)) throw new Error(`unknown argument ${argv[i]}\n${usage}`);
    const d = defaults[key];
    if (d === false) {
      o[key] = true;
      continue;
    }
    const v = argv[++i];
    if (v === undefined) throw new Error(`${argv[i - 1]} wants a value\n${usage}`);
    if (typeof d === "number") o[key] = Number(v);
    else if (Array.isArray(d)) o[key] = typeof d[0] === "number" ? v.split(/[,x]/).map(Number) : v.split(",");
    else o[key] = key === "program" || key === "data" ? path.resolve(v) : v;
  }
  if (!o.program) throw new Error(usage);
  return o;
}

/** Starts Xvfb and loads the harness for `program`; everything the e2e tests use, and `stop`. */
export async function startHarness(program, out) {
  const { startXvfb } = await import(path.join(e2eDir, "lib", "xvfb.mjs"));
  const { server, display } = await startXvfb();
  process.on("exit", () => server.kill("SIGKILL"));
  process.env.DISPLAY = display;
  process.env.E2E_PROGRAM = program;
  process.env.E2E_OUT = out;
  const harness = await import(path.join(e2eDir, "lib", "harness.mjs"));
  const { Key } = await import(path.join(e2eDir, "node_modules", "selenium-webdriver", "index.js"));
  return { ...harness, Key, stop: () => server.kill("SIGTERM") };
}

/**
 * A folder of photos made by bench_previews beside the program (kind "jpeg": COUNT JPEGs of
 * WIDTH × HEIGHT; "raw": COUNT DNGs of 24 MP with a full-size embedded JPEG), made once under
 * `dataDir` and reused.
 */
export function makePhotos(program, dataDir, kind, count, width = 6000, height = 4000) {
  const dir = path.join(dataDir, kind === "jpeg" ? `jpeg-${count}-${width}x${height}` : `dng-${count}`);
  const done = path.join(dir, ".complete");
  if (fs.existsSync(done)) return dir;
  fs.rmSync(dir, { recursive: true, force: true });
  const maker = path.join(path.dirname(program), "bench", "bench_previews");
  const args = kind === "jpeg" ? ["make-jpegs", dir, String(count), String(width), String(height)] : ["make-raws", dir, String(count)];
  console.log(`making ${dir}`);
  const made = spawnSync(maker, args, { stdio: "inherit" });
  if (made.status !== 0) throw new Error(`${maker} ${args.join(" ")} failed`);
  fs.writeFileSync(done, "");
  return dir;
}

/** Reads every file of the folder once, so that no run reads from the disk. */
export function readIn(dir) {
  spawnSync("sh", ["-c", `find "${dir}" -maxdepth 1 -type f -exec cat {} + > /dev/null`], { stdio: "inherit" });
}

/**
 * Drops `folder` on the main window; resolves, once its listing is in the store and no scan runs,
 * to the listed paths. The page notes the moment of the drop in `window.__benchDropAt`.
 */
export async function dropFolder(program, folder, { ms = 120000 } = {}) {
  await program.page(async (b, dir) => {
    window.__benchDropAt = performance.now();
    await b.emitTo("main", "drag-drop", { paths: [dir], position: { x: 40, y: 40 } });
  }, folder);
  return program.until(
    () =>
      program.page(async (_b, dir) => {
        const s = window.__quorvelStores.main.getState();
        const scanning = window.__quorvelStores.progress.getState().scan !== null;
        if (scanning || s.paths.length === 0 || !s.paths[0].startsWith(dir)) return null;
        return s.paths;
      }, folder),
    "the folder to open",
    ms,
  );
}

export const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1))];
};
export const median = (values) => {
  const s = [...values].sort((a, b) => a - b);
  return s.length === 0 ? NaN : s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
export const fmt = (v, width = 6) => (Number.isFinite(v) ? v.toFixed(0).padStart(width) : "-".padStart(width));

/** The program's process and the processes it started (web and network processes). */
export function processTree(pid) {
  const parents = new Map();
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch {
      // gone meanwhile
    }
  }
  const tree = [pid];
  for (let i = 0; i < tree.length; i++) for (const [child, parent] of parents) if (parent === tree[i]) tree.push(child);
  return tree;
}

/**
 * `perf record` of the given processes until `stop()` is called; `stop` resolves to the top
 * functions (process, library, function) as text lines, the report kept in `file`.
 */
export function startProfile(pids, file) {
  const perf = spawn("perf", ["record", "-q", "-F", "999", "-g", "-o", file, "-p", pids.join(",")], { stdio: "ignore" });
  return {
    stop: async () => {
      perf.kill("SIGINT");
      await new Promise((resolve) => perf.once("exit", resolve));
      const report = spawnSync(
        "perf",
        ["report", "-i", file, "--stdio", "--no-children", "-g", "none", "--sort", "comm,dso,symbol", "--percent-limit", "1.5"],
        { encoding: "utf8", maxBuffer: 64 << 20 },
      );
      return (report.stdout ?? "")
        .split("\n")
        .filter((line) => /^ +[0-9.]+%/.test(line))
        .map((line) => line.replace(/(\s+-)*\s*$/, "").replace(/ {3,}/g, "  "))
        .slice(0, 25);
    },
  };
}

export const loadAverage = () => os.loadavg()[0];
