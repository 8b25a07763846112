// A local update server for the program's updater: a release manifest whose version a test
// changes, and the package it points to, signed with a key of the test's own that the program
// does not trust (so nothing a test downloads is ever installed). `requested` lists the paths
// asked for.

import crypto from "node:crypto";
import http from "node:http";

/** A minisign key of the test's own; the program does not trust it, so nothing gets installed. */
function minisignKey() {
  const { privateKey } = crypto.generateKeyPairSync("ed25519");
  const id = crypto.randomBytes(8);
  const sign = (bytes, trusted) => {
    const digest = crypto.createHash("blake2b512").update(bytes).digest();
    const signature = crypto.sign(null, digest, privateKey);
    const global = crypto.sign(null, Buffer.concat([signature, Buffer.from(trusted)]), privateKey);
    const text =
      "untrusted comment: signature from minisign secret key\n" +
      `${Buffer.concat([Buffer.from("ED"), id, signature]).toString("base64")}\n` +
      `trusted comment: ${trusted}\n${global.toString("base64")}\n`;
    return Buffer.from(text).toString("base64");
  };
  return { sign };
}

/** Serves the release manifest (version changeable) and the package it points to. */
export async function startUpdateServer() {
  const key = minisignKey();
  const pkg = Buffer.from("\x7fELF not really a program");
  const server = http.createServer((request, response) => {
    server.requested.push(request.url);
    if (request.url === "/updates/stable.json") {
      const { port } = server.address();
      const manifest = {
        version: server.version,
        notes: "fixes",
        pub_date: "2026-12-01T10:00:00Z",
        url: `http://127.0.0.1:${port}/orbisk-${server.version}`,
        signature: key.sign(pkg, `timestamp:1\tfile:orbisk\tversion:${server.version}`),
      };
      response.writeHead(200, { "content-type": "application/json" });
      response.end(JSON.stringify(manifest));
    } else if (request.url.startsWith("/orbisk-")) {
      response.writeHead(200, { "content-type": "application/octet-stream", "content-length": pkg.length });
      response.end(pkg);
    } else {
      response.writeHead(404);
      response.end();
    }
  });
  server.version = "0.4.0";
  server.requested = [];
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  server.endpoint = `http://127.0.0.1:${server.address().port}/updates/stable.json`;
  return server;
}
