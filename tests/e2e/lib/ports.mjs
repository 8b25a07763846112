// Ports for the listeners the harness starts (the program's inspector and
// WebKitWebDriver). The children bind the number they are given themselves,
// and several harnesses start children on one machine at once, so a number is
// handed out with a claim and a listener is believed only after a check:
//
//  - claim: the harness keeps listening on the even port just below the number
//    for as long as the number is in use, so no other harness hands it out; the
//    numbers lie outside the kernel's ephemeral range, so no port-0 listener and
//    no outgoing connection is given one of them meanwhile.
//  - check: a child listens on its port only when the listening socket is among
//    the child's own descriptors (/proc); any other listener there means the
//    port was taken, and the caller starts again with a new one.

import { randomInt } from "node:crypto";
import fs from "node:fs";
import net from "node:net";

/** Someone else listens on the port a child was given. */
export class PortTaken extends Error {}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** The ports claims are made from: the wider side outside the ephemeral range. */
export function claimRange() {
  const [low, high] = fs.readFileSync("/proc/sys/net/ipv4/ip_local_port_range", "utf8").trim().split(/\s+/).map(Number);
  const below = [Math.max(1024, Math.min(20000, low - 4096)), low];
  const above = [high + 1, 65536];
  return below[1] - below[0] >= above[1] - above[0] ? below : above;
}

function listenOn(port) {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.once("error", () => resolve(null));
    server.listen({ port, host: "127.0.0.1", exclusive: true }, () => resolve(server.unref()));
  });
}

/**
 * A port no other harness uses until `release()`, and on which nobody listened
 * when it was handed out.
 */
export async function claimPort([first, end] = claimRange()) {
  const base = first + (first % 2);
  const pairs = Math.floor((end - base) / 2);
  const start = randomInt(pairs);
  for (let i = 0; i < Math.min(pairs, 500); i++) {
    const lock = base + 2 * ((start + i) % pairs);
    const claim = await listenOn(lock);
    if (!claim) continue;
    const probe = await listenOn(lock + 1);
    if (!probe) {
      claim.close();
      continue;
    }
    await new Promise((resolve) => probe.close(resolve));
    return { port: lock + 1, release: () => claim.listening && claim.close() };
  }
  throw new Error(`no port free to claim in ${first}–${end - 1}`);
}

// The addresses whose listener stops a child from listening on 127.0.0.1: that
// one and every address, over IPv4 and over IPv6 (where a listener on every
// address takes the IPv4 port too).
const BLOCKING = {
  "/proc/net/tcp": ["0100007F", "00000000"],
  "/proc/net/tcp6": ["0000000000000000FFFF00000100007F", "00000000000000000000000000000000"],
};

/** The inode of the socket listening on 127.0.0.1:port (or on every address), or null. */
export function listenerOf(port) {
  const hex = port.toString(16).toUpperCase().padStart(4, "0");
  for (const [table, addresses] of Object.entries(BLOCKING)) {
    let text;
    try {
      text = fs.readFileSync(table, "utf8");
    } catch {
      continue; // no IPv6 here
    }
    for (const line of text.split("\n").slice(1)) {
      const [, local, , state, , , , , , inode] = line.trim().split(/\s+/);
      if (state === "0A" && addresses.some((address) => local === `${address}:${hex}`)) return inode;
    }
  }
  return null;
}

function holds(pid, inode) {
  try {
    return fs.readdirSync(`/proc/${pid}/fd`).some((fd) => {
      try {
        return fs.readlinkSync(`/proc/${pid}/fd/${fd}`) === `socket:[${inode}]`;
      } catch {
        return false; // closed meanwhile
      }
    });
  } catch {
    return false; // the process is gone
  }
}

/**
 * Waits until `child` itself listens on `port` and gives the socket's inode.
 * Fails at once when the child ends, or with PortTaken when another process
 * listens there. `not` names a socket of the child's that no longer counts (one
 * from before it re-executed itself).
 */
export async function waitForListener(port, child, what, { ms = 30000, not = null } = {}) {
  const until = Date.now() + ms;
  for (;;) {
    const inode = listenerOf(port);
    if (inode && inode !== not) {
      if (holds(child.pid, inode)) return inode;
      throw new PortTaken(`another process listens on port ${port}, the port ${what} was given`);
    }
    const ended = child.exitCode !== null || child.signalCode !== null;
    if (ended) throw new Error(`${what} ended early (${child.exitCode ?? child.signalCode})`);
    if (Date.now() > until) throw new Error(`${what} did not listen on port ${port} within ${ms / 1000} s`);
    await sleep(50);
  }
}
