// A private X server for the program under test (or under measurement).

import { spawn } from "node:child_process";

/** Starts Xvfb on a free display; resolves to the server process and its display name. */
export function startXvfb() {
  // -displayfd makes the server pick a free display and write its number.
  const server = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"], {
    stdio: ["ignore", "ignore", "pipe", "pipe"],
  });
  let errors = "";
  server.stderr.on("data", (chunk) => (errors += chunk));
  return new Promise((resolve, reject) => {
    let text = "";
    const timer = setTimeout(() => reject(new Error(`Xvfb did not start: ${errors}`)), 20000);
    server.stdio[3].on("data", (chunk) => {
      text += chunk;
      const match = text.match(/^(\d+)\n/);
      if (match) {
        clearTimeout(timer);
        resolve({ server, display: `:${match[1]}` });
      }
    });
    server.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`Xvfb ended (${code}): ${errors}`));
    });
  });
}
