// The package's copyright file against what the program really carries: every npm package
// whose code the front end's bundle holds (the list the bundler wrote), and every header-only
// or static library whose code the shipped programs and modules were compiled from (their
// objects' headers, by the Debian package that installed them), needs a paragraph of its own
// with the licence the package declares. A library that ships a shared object is a package of
// its own, named in Depends, with its own copyright file.
//   node notices.mjs COPYRIGHT BUNDLED-PACKAGES.json BUILD-DIR TARGET...

import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import fs from "node:fs";
import { describe, it } from "node:test";

import { paragraphsOf } from "./deb822.mjs";

const [copyrightFile, bundledFile, buildDir, ...targets] = process.argv.slice(2);

// The kernel's user-space headers declare the system's interface (under the syscall note) and
// carry no code of their own.
const INTERFACE_ONLY = new Set(["linux-libc-dev"]);
// The npm licence names in the short names of the copyright format.
const SHORT_NAMES = { MIT: "Expat", "Apache-2.0": "Apache-2.0", ISC: "ISC", "BSD-3-Clause": "BSD-3-clause" };

const globToRegExp = (pattern) =>
  new RegExp(`^${pattern.replace(/[.+^${}()|[\]\\]/g, "\\$&").replaceAll("*", ".*").replaceAll("?", ".")}$`);

const notices = paragraphsOf(fs.readFileSync(copyrightFile, "utf8"));
// The paragraphs of other people's work: "Files: *" is the project's own.
const thirdParty = notices
  .filter((p) => p.Files && p.Files.trim() !== "*")
  .map((p) => ({ patterns: p.Files.split(/\s+/).filter(Boolean), license: p.License.split("\n")[0].trim() }));
const noticeOf = (file) => thirdParty.filter((p) => p.patterns.some((pattern) => globToRegExp(pattern).test(file)));

/** The Debian packages of header-only or static libraries the shipped code was compiled from, with their headers. */
function compiledInLibraries() {
  const ninja = (...args) => execFileSync("ninja", ["-C", buildDir, ...args], { encoding: "utf8", maxBuffer: 256 << 20 });
  const objects = ninja("-t", "inputs", ...targets)
    .split("\n")
    .filter((input) => input.endsWith(".o"));
  assert.ok(objects.length > 0, `no objects found for ${targets.join(" ")}`);
  const headers = [
    ...new Set(
      ninja("-t", "deps", ...objects)
        .split("\n")
        .map((line) => line.trim())
        .filter((line) => line.startsWith("/usr/")),
    ),
  ];
  const found = spawnSync("dpkg", ["-S", ...headers], { encoding: "utf8", maxBuffer: 256 << 20 });
  const byPackage = new Map();
  for (const line of found.stdout.split("\n")) {
    const match = line.match(/^(.+?): (\/.+)$/);
    if (!match) continue;
    for (const owner of match[1].split(", ").map((name) => name.split(":")[0])) {
      if (!byPackage.has(owner)) byPackage.set(owner, []);
      byPackage.get(owner).push(match[2]);
    }
  }
  const shipsSharedObject = (name) =>
    execFileSync("dpkg", ["-L", name], { encoding: "utf8", maxBuffer: 64 << 20 })
      .split("\n")
      .some((file) => /\.so(\.\d+)*$/.test(file));
  return [...byPackage].filter(([name]) => !INTERFACE_ONLY.has(name) && !shipsSharedObject(name));
}

describe("the copyright file", () => {
  it("names every package whose code the page's bundle holds, with its licence", () => {
    const bundled = JSON.parse(fs.readFileSync(bundledFile, "utf8"));
    assert.deepEqual(bundled.unknown, [], "code the bundler wrote in from a package it could not name");
    assert.ok(bundled.packages.length > 0, "the bundle holds no package at all");
    const missing = [];
    for (const { name, version, license } of bundled.packages) {
      const found = noticeOf(`ui/node_modules/${name}/package.json`);
      const expected = SHORT_NAMES[license] ?? license;
      if (!found.some((notice) => notice.license === expected))
        missing.push(`${name} ${version} (${license}): ${found.length ? `named under ${found.map((n) => n.license)}` : "not named"}`);
    }
    assert.deepEqual(missing, [], `config/package/copyright lacks paragraphs for:\n${missing.join("\n")}`);
    // And names no npm package that the bundle no longer holds.
    const names = new Set(bundled.packages.map((p) => p.name));
    const stale = thirdParty
      .flatMap((p) => p.patterns)
      .map((pattern) => pattern.match(/^ui\/node_modules\/((?:@[^/]+\/)?[^/]+)\/\*$/)?.[1])
      .filter((name) => name && !names.has(name));
    assert.deepEqual(stale, [], "paragraphs for packages the bundle does not hold");
  });

  it("names every header-only or static library the programs and modules were compiled from", () => {
    const unnamed = [];
    for (const [name, headers] of compiledInLibraries()) {
      const without = headers.filter((header) => noticeOf(header.slice(1)).length === 0);
      if (without.length) unnamed.push(`${name}: ${without.slice(0, 3).join(", ")}${without.length > 3 ? ", …" : ""}`);
    }
    assert.deepEqual(unnamed, [], `config/package/copyright lacks paragraphs for:\n${unnamed.join("\n")}`);
  });
});
