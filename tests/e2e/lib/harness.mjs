// Starts the real program under a driving session and talks to its pages.
//
// The program runs with --automation and WEBKIT_INSPECTOR_SERVER, so that a
// WebKitWebDriver started with --target attaches to it (the harness, not the
// driver, starts the program: that way it sets the program's environment).

import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { Builder } from "selenium-webdriver";

import { PortTaken, claimPort, waitForListener } from "./ports.mjs";

const PROGRAM = process.env.E2E_PROGRAM;
const OUT = process.env.E2E_OUT ?? os.tmpdir();
// Ceilings, not waits: on a machine busy with other builds one start of the
// program takes a minute, and whatever works ends long before these.
const START_LIMIT_MS = 120000;
const STOP_LIMIT_MS = 60000;
const WAIT_LIMIT_MS = 60000;
const SCRIPT_LIMIT_MS = 120000;
// Starts with a port someone else took before the child bound it; each is made again with a new port.
const START_ATTEMPTS = 3;

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const children = new Set();
process.on("exit", () => {
  for (const child of children) if (child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
});

function exitOf(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) resolve(child.exitCode);
    else child.once("exit", (code) => resolve(code));
  });
}

// The processes the program started (its web and network processes).
function childrenOf(pid) {
  const found = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
      const parent = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (parent === pid) found.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

const alive = (pid) => fs.existsSync(`/proc/${pid}`) && !/\) Z /.test(fs.readFileSync(`/proc/${pid}/stat`, "utf8"));

async function withLimit(promise, ms, what) {
  let timer;
  const limit = new Promise((_, reject) => (timer = setTimeout(() => reject(new Error(`${what} timed out`)), ms)));
  try {
    return await Promise.race([promise, limit]);
  } finally {
    clearTimeout(timer);
  }
}

const gone = (child) => child.exitCode !== null || child.signalCode !== null;

/**
 * Waits until the WebDriver server at `url` says it takes a new session: a
 * listener of the right process may still be setting up, and only an answer in
 * WebDriver's own words shows that it speaks WebDriver.
 */
async function driverReady(url, child, ms) {
  const until = Date.now() + ms;
  let last = "no answer";
  for (;;) {
    try {
      const reply = await fetch(`${url}/status`, { signal: AbortSignal.timeout(10000) });
      const { value } = await reply.json();
      if (value?.ready === true) return;
      last = JSON.stringify(value);
    } catch (error) {
      last = error.message;
    }
    if (gone(child)) throw new Error(`WebKitWebDriver ended (${child.exitCode ?? child.signalCode})`);
    if (Date.now() > until) throw new Error(`WebKitWebDriver at ${url} did not say it was ready within ${ms / 1000} s (last: ${last})`);
    await sleep(100);
  }
}

/** Removes a test's folders; a file still being written there is retried, and a failure only reported. */
export function removeHome(home) {
  try {
    fs.rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  } catch (error) {
    console.error(`could not remove ${home}: ${error.message}`);
  }
}

/** A fresh set of per-user folders for one program (kept across its restarts). */
export function makeHome(name) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), `quorvel-e2e-${name}-`));
  fs.mkdirSync(path.join(home, "run"), { mode: 0o700 });
  return home;
}

export function programEnv(home, extra = {}) {
  return {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, "config"),
    XDG_DATA_HOME: path.join(home, "data"),
    XDG_CACHE_HOME: path.join(home, "cache"),
    XDG_RUNTIME_DIR: path.join(home, "run"),
    GSETTINGS_BACKEND: "memory",
    NO_AT_BRIDGE: "1",
    LANG: "C.UTF-8",
    ...extra,
  };
}

/** Runs the program once without a session (a second start) and gives its exit code. */
export async function runOnce(home, args = [], ms = START_LIMIT_MS) {
  const child = spawn(PROGRAM, args, { env: programEnv(home), stdio: "ignore" });
  children.add(child);
  try {
    return await withLimit(exitOf(child), ms, "the second start");
  } finally {
    if (child.exitCode === null) child.kill("SIGKILL");
    children.delete(child);
  }
}

let runs = 0;

export class Program {
  static async start(home, { env = {}, args = [] } = {}) {
    const program = new Program(home);
    try {
      await program.#start(env, args);
    } catch (error) {
      // A program left running would hold its folders' instance lock for the next test.
      await program.kill();
      throw error;
    }
    return program;
  }

  constructor(home) {
    this.home = home;
    this.log = path.join(OUT, `program-${process.pid}-${++runs}.log`);
  }

  async #start(env, args) {
    this.logFd = fs.openSync(this.log, "w");
    for (let attempt = 1; ; attempt++) {
      const claim = await claimPort();
      this.inspector = claim.port;
      this.process = spawn(PROGRAM, ["--automation", ...args], {
        env: programEnv(this.home, { WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${this.inspector}`, ...env }),
        stdio: ["ignore", this.logFd, this.logFd],
      });
      children.add(this.process);
      this.exited = exitOf(this.process);
      // The port stays the program's while the process lives (through a re-execution, too).
      this.exited.then(claim.release);
      this.ended = this.#endOf(this.process, "the program");
      try {
        this.inspectorSocket = await waitForListener(this.inspector, this.process, "the program", { ms: START_LIMIT_MS });
        break;
      } catch (error) {
        await this.kill();
        if (!(error instanceof PortTaken) || attempt === START_ATTEMPTS) throw this.#withLog(error);
        fs.writeSync(this.logFd, `harness: ${error.message}; starting again with another port\n`);
      }
    }
    await this.#attach();
  }

  /** A promise that fails, with the log's name, once `child` ends (it never succeeds). */
  #endOf(child, what) {
    const ended = exitOf(child).then((code) => {
      throw this.#withLog(new Error(`${what} ended (${code ?? child.signalCode})`));
    });
    ended.catch(() => {});
    return ended;
  }

  #withLog(error) {
    error.message += `; program log: ${this.log}`;
    return error;
  }

  /** `promise`, or a failure as soon as the program or the driver ends. */
  #whileRunning(promise) {
    return Promise.race([promise, this.ended, this.driverEnded].filter(Boolean));
  }

  /**
   * Waits until the program, re-executed in place, listens for a driver again
   * (its new image has taken over; the old listener went with the old image).
   */
  async restarted() {
    this.inspectorSocket = await waitForListener(this.inspector, this.process, "the restarted program", {
      ms: START_LIMIT_MS,
      not: this.inspectorSocket,
    }).catch((error) => Promise.reject(this.#withLog(error)));
  }

  /** A new driving session, for instance after the program re-executed itself. */
  async reattach() {
    await this.#stopDriver();
    await this.#attach();
  }

  async #attach() {
    await waitForListener(this.inspector, this.process, "the program", { ms: START_LIMIT_MS }).catch((error) =>
      Promise.reject(this.#withLog(error)),
    );
    for (let attempt = 1; ; attempt++) {
      const { port, release } = await claimPort();
      this.driverProcess = spawn(
        "WebKitWebDriver",
        [`--host=127.0.0.1`, `--port=${port}`, `--target=127.0.0.1:${this.inspector}`],
        { stdio: ["ignore", this.logFd, this.logFd] },
      );
      children.add(this.driverProcess);
      exitOf(this.driverProcess).then(release);
      this.driverEnded = this.#endOf(this.driverProcess, "WebKitWebDriver");
      try {
        await waitForListener(port, this.driverProcess, "WebKitWebDriver", { ms: START_LIMIT_MS });
        this.driverUrl = `http://127.0.0.1:${port}`;
        await driverReady(this.driverUrl, this.driverProcess, START_LIMIT_MS);
        break;
      } catch (error) {
        // WebKitWebDriver ends when it cannot listen on its port: taken between the claim and its bind.
        const again = error instanceof PortTaken || (gone(this.driverProcess) && !gone(this.process));
        await this.#stopDriver();
        if (!again || attempt === START_ATTEMPTS) throw this.#withLog(error);
        fs.writeSync(this.logFd, `harness: ${error.message}; starting WebKitWebDriver again with another port\n`);
      }
    }
    // The program allows a session once its windows are up; until then the
    // driver's request fails and is made again.
    const until = Date.now() + START_LIMIT_MS;
    for (;;) {
      try {
        this.driver = await this.#whileRunning(
          withLimit(
            new Builder().usingServer(this.driverUrl).withCapabilities({ browserName: "orbisk" }).build(),
            START_LIMIT_MS,
            "the driving session",
          ),
        );
        break;
      } catch (error) {
        if (Date.now() > until || gone(this.process) || gone(this.driverProcess)) throw error;
        await sleep(200);
      }
    }
    await this.#whileRunning(this.driver.manage().setTimeouts({ script: SCRIPT_LIMIT_MS, pageLoad: START_LIMIT_MS }));
    await this.switchTo("main", { ms: START_LIMIT_MS });
  }

  /**
   * Makes the window with this label the driver's current one, once its page
   * has the host object (and, unless `bridge` is false, the bridge module).
   */
  async switchTo(label, { bridge = true, ms = WAIT_LIMIT_MS } = {}) {
    const until = Date.now() + ms;
    while (Date.now() < until) {
      for (const handle of await this.#whileRunning(this.driver.getAllWindowHandles())) {
        await this.#whileRunning(this.driver.switchTo().window(handle));
        const found = await this.#whileRunning(
          this.driver.executeScript("return window.__orbiskHost ? [window.__orbiskHost.label, !!window.__orbiskBridge] : null"),
        );
        if (found && found[0] === label && (found[1] || !bridge)) return handle;
      }
      await new Promise((resolve) => setTimeout(resolve, 150));
    }
    throw new Error(`no window labelled ${label} with a page`);
  }

  /** Runs `fn` (an async function of the page; the bridge is its first argument) in the current window. */
  async page(fn, ...args) {
    const outcome = await this.#whileRunning(
      this.driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
       const fn = ${fn.toString()};
       Promise.resolve()
         .then(() => fn(window.__orbiskBridge, ...Array.prototype.slice.call(arguments, 0, -1)))
         .then((value) => done({ ok: value === undefined ? null : value }), (error) => done({ err: String(error) }));`,
        ...args,
      ),
    );
    if (outcome && "err" in outcome) throw new Error(`in the page: ${outcome.err}`);
    return outcome.ok;
  }

  /** Sends one raw request text through the page's message handler and gives the parsed reply. */
  async raw(request) {
    return this.page(async (_bridge, body) => {
      const handler = window.webkit.messageHandlers.orbisk;
      const text = typeof body === "string" ? body : JSON.stringify(body);
      return JSON.parse(await handler.postMessage(text));
    }, request);
  }

  /** A request with this run's key, the way the bridge sends it. */
  async request(body) {
    return this.page(async (_bridge, b) => {
      const host = window.__orbiskHost;
      return JSON.parse(await host.post(JSON.stringify({ key: host.key, ...b })));
    }, body);
  }

  /** Test-only operations of the window layer (automation runs only). */
  async test(op, extra = {}) {
    const reply = await this.request({ kind: "test", op, ...extra });
    if ("err" in reply) throw new Error(reply.err);
    return reply.ok;
  }

  /**
   * Drops `paths` on the main window the way the window layer reports a native drop, once its
   * page has subscribed to drops (one sent before that is lost, as the window layer sends an
   * event only to a page that listens for it).
   */
  async drop(paths) {
    await this.until(() => this.test("listening", { label: "main", event: "drag-drop" }), "the main window to take drops");
    await this.page(async (b, dropped) => b.emitTo("main", "drag-drop", { paths: dropped, position: { x: 40, y: 40 } }), paths);
  }

  /** Waits until `check` (async, no arguments) gives a truthy value. */
  async until(check, what, ms = WAIT_LIMIT_MS) {
    const limit = Date.now() + ms;
    let last;
    while (Date.now() < limit) {
      last = await check();
      if (last) return last;
      await sleep(100);
    }
    throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
  }

  async screenshot(name) {
    try {
      // Element screenshots come out black here; a full screenshot does not.
      const png = await this.driver.takeScreenshot();
      const file = path.join(OUT, `${name.replace(/[^A-Za-z0-9._-]+/g, "_")}.png`);
      fs.writeFileSync(file, Buffer.from(png, "base64"));
      return file;
    } catch {
      return null;
    }
  }

  /** Ends the program the way a user does (Quit in the menu) and gives its exit code. */
  async quit() {
    try {
      await this.switchTo("main", { bridge: false });
      await withLimit(this.test("menuActivate", { handle: 14 }), WAIT_LIMIT_MS, "quit");
    } catch {
      // The program may already be going.
    }
    const code = await withLimit(this.exited, STOP_LIMIT_MS, "the program's exit").catch(() => null);
    await this.#stopDriver();
    return code;
  }

  /** Quits the program, or kills it when it does not go. */
  async stop() {
    const helpers = this.process.exitCode === null ? childrenOf(this.process.pid) : [];
    if (this.process.exitCode === null && this.process.signalCode === null) await this.quit();
    await this.kill(helpers);
  }

  /** Kills the program and waits until its own processes are gone too (they write into its folders). */
  async kill(known = []) {
    if (!this.process) return;
    const helpers = [...known, ...(this.process.exitCode === null ? childrenOf(this.process.pid) : [])];
    for (const child of [this.process, this.driverProcess])
      if (child && child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
    await Promise.all([this.process, this.driverProcess].filter(Boolean).map(exitOf));
    const until = Date.now() + 10000;
    while (Date.now() < until && helpers.some(alive)) await sleep(50);
    for (const pid of helpers.filter(alive)) {
      try {
        process.kill(pid, "SIGKILL");
      } catch {
        // already gone
      }
    }
  }

  async #stopDriver() {
    if (this.driverProcess && !gone(this.driverProcess)) {
      this.driverProcess.kill("SIGTERM");
      await withLimit(exitOf(this.driverProcess), 5000, "WebKitWebDriver's exit").catch(() => {
        this.driverProcess.kill("SIGKILL");
        return exitOf(this.driverProcess);
      });
    }
    this.driverEnded = null;
  }
}

/** A test body that leaves a screenshot in the output folder when it fails. */
export function withScreenshot(getProgram, name, body) {
  return async (t) => {
    try {
      await body(t);
    } catch (error) {
      const program = getProgram();
      if (program) {
        const file = await program.screenshot(name);
        if (file) console.error(`screenshot of the failure: ${file}`);
        console.error(`program log: ${program.log}`);
      }
      throw error;
    }
  };
}
