// Runs the end-to-end tests: starts a private X server (Xvfb), then the test
// files one after another with node's test runner; every test starts the real
// program under WebKitWebDriver. Screenshots of failures and the program's logs
// go to the output folder.
//
//   node run.mjs --program build/orbisk [--out DIR] [test files...]

import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { startXvfb } from "./lib/xvfb.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
// Ceilings for a machine busy with other builds, where one file can take ten minutes.
const FILE_LIMIT_MS = 15 * 60 * 1000;
const OVERALL_LIMIT_MS = 16 * 60 * 1000;

function parseArgs(argv) {
  const options = { program: null, out: path.join(os.tmpdir(), "quorvel-e2e-output"), files: [] };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === "--program") options.program = path.resolve(argv[++i]);
    else if (argv[i] === "--out") options.out = path.resolve(argv[++i]);
    else options.files.push(path.resolve(argv[i]));
  }
  return options;
}

const options = parseArgs(process.argv.slice(2));
if (!options.program || !fs.existsSync(options.program)) {
  console.error("usage: node run.mjs --program PATH-TO-orbisk [--out DIR] [test files...]");
  process.exit(2);
}
if (!fs.existsSync(path.join(here, "node_modules", "selenium-webdriver"))) {
  console.error(`the e2e packages are missing: run "npm ci" in ${here} (tools/install-deps.sh does)`);
  process.exit(1);
}
fs.rmSync(options.out, { recursive: true, force: true });
fs.mkdirSync(options.out, { recursive: true });
const files =
  options.files.length > 0
    ? options.files
    : fs
        .readdirSync(path.join(here, "tests"))
        .filter((name) => name.endsWith(".test.mjs"))
        .sort()
        .map((name) => path.join(here, "tests", name));

const children = new Set();
function stopAll() {
  for (const child of children) if (child.exitCode === null) child.kill("SIGKILL");
}
process.on("exit", stopAll);
for (const signal of ["SIGINT", "SIGTERM", "SIGHUP"])
  process.on(signal, () => {
    stopAll();
    process.exit(1);
  });

const { server, display } = await startXvfb();
children.add(server);
const overall = setTimeout(() => {
  console.error(`the e2e run took longer than ${OVERALL_LIMIT_MS / 1000} s; stopping it`);
  stopAll();
  process.exit(1);
}, OVERALL_LIMIT_MS);

const runner = spawn(
  process.execPath,
  ["--test", "--test-concurrency=1", `--test-timeout=${FILE_LIMIT_MS}`, "--test-reporter=spec", ...files],
  {
    stdio: "inherit",
    env: { ...process.env, DISPLAY: display, E2E_PROGRAM: options.program, E2E_OUT: options.out },
  },
);
children.add(runner);
const code = await new Promise((resolve) => runner.on("exit", (c, signal) => resolve(signal ? 1 : c)));
clearTimeout(overall);
server.kill("SIGTERM");
await new Promise((resolve) => {
  const timer = setTimeout(() => (server.kill("SIGKILL"), resolve()), 5000);
  server.once("exit", () => (clearTimeout(timer), resolve()));
});
console.log(`e2e output (logs, screenshots of failures): ${options.out}`);
process.exit(code);
