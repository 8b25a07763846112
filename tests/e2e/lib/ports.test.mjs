// The harness's ports: claims that hold among several harnesses at once, and
// listeners believed only when they are the child's own.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import net from "node:net";
import { once } from "node:events";
import { describe, it } from "node:test";
import { fileURLToPath } from "node:url";

import { PortTaken, claimPort, waitForListener } from "./ports.mjs";

const PORTS = fileURLToPath(new URL("./ports.mjs", import.meta.url));

/** A node process running `source` (an ES module; ports.mjs is importable as PORTS). */
function node(source, options = {}) {
  const text = `const PORTS = ${JSON.stringify(PORTS)};\n${source}`;
  return spawn(process.execPath, ["--input-type=module", "-e", text], { stdio: ["pipe", "pipe", "inherit"], ...options });
}

async function linesOf(child, count) {
  let text = "";
  child.stdout.setEncoding("utf8");
  for await (const chunk of child.stdout) {
    text += chunk;
    if (text.split("\n").length > count) break;
  }
  return text.split("\n").slice(0, count);
}

async function listening(port, host) {
  const server = net.createServer();
  server.listen(port, host);
  await once(server, "listening");
  return server;
}

describe("the harness's ports", () => {
  it("several harnesses at once never hand out one port twice while it is in use", async () => {
    // Each holds its ports (none is bound yet, as before a child binds it) until told to let go.
    const harnesses = Array.from({ length: 4 }, () =>
      node(`
        const { claimPort } = await import(PORTS);
        const claims = [];
        for (let i = 0; i < 400; i++) claims.push(await claimPort());
        console.log(JSON.stringify(claims.map((c) => c.port)));
        process.stdin.resume();
        process.stdin.on("end", () => claims.forEach((c) => c.release()));`),
    );
    const given = (await Promise.all(harnesses.map((h) => linesOf(h, 1)))).flatMap(([line]) => JSON.parse(line));
    for (const h of harnesses) h.stdin.end();
    await Promise.all(harnesses.map((h) => once(h, "exit")));
    const twice = given.filter((port, i) => given.indexOf(port) !== i);
    assert.deepEqual(twice, [], "ports handed out twice");
  });

  // Another process on the loopback address, or on every IPv6 address (which takes the IPv4 port too).
  for (const host of ["127.0.0.1", "::"])
    it(`a child is believed to listen only on a socket of its own (another listens on ${host})`, async () => {
      const { port, release } = await claimPort();
      const other = await listening(port, host);
      // Like WebKitWebDriver: it cannot listen where another process does, and ends.
      const child = node(`
        const net = await import("node:net");
        net.createServer().listen(${port}, "127.0.0.1").on("error", () => setTimeout(() => process.exit(1), 500));`);
      try {
        await assert.rejects(waitForListener(port, child, "the child", { ms: 5000 }), PortTaken);
      } finally {
        child.kill();
        other.close();
        release();
      }
    });

  it("a child's own listener is found, and one that ended is told at once", async () => {
    const { port, release } = await claimPort();
    const child = node(`
      const net = await import("node:net");
      setTimeout(() => net.createServer().listen(${port}, "127.0.0.1"), 300);`);
    try {
      // A ceiling only: on a loaded machine a node child takes several seconds to start.
      assert.match(await waitForListener(port, child, "the child", { ms: 60000 }), /^\d+$/);
    } finally {
      child.kill();
      release();
    }
    // The exit is told, not the end of the time allowed. A port of its own: the
    // first child's listener may outlive the kill for a moment, and a released
    // port may be handed to another harness meanwhile.
    const fresh = await claimPort();
    try {
      const ending = node("process.exit(3);");
      await assert.rejects(waitForListener(fresh.port, ending, "the child", { ms: 60000 }), /the child ended early \(3\)/);
    } finally {
      fresh.release();
    }
  });
});
