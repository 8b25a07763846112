import { existsSync, readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";

const here = (path: string) => fileURLToPath(new URL(path, import.meta.url));

// The host bridge is the real one when it exists; tests always run on the in-memory stand-in.
const bridge = here("./src/platform/index.ts");
const mockBridge = here("./src/platform/mock.ts");

// The manual is a self-contained page: it goes into the output unchanged at manual/index.html
// (and is served at that path while developing), never through the application's bundling.
const manualPage = here("./manual/index.html");
function manual(): Plugin {
  return {
    name: "quorvel-manual",
    configureServer(server) {
      server.middlewares.use("/manual/index.html", (_request, response) => {
        response.setHeader("Content-Type", "text/html; charset=utf-8");
        response.end(readFileSync(manualPage));
      });
    },
    generateBundle() {
      this.emitFile({ type: "asset", fileName: "manual/index.html", source: readFileSync(manualPage, "utf8") });
    },
  };
}

export default defineConfig(({ mode }) => ({
  plugins: [react(), manual()],
  resolve: {
    alias: {
      "@platform": mode === "test" || !existsSync(bridge) ? mockBridge : bridge,
    },
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // The program embeds dist/ by file name, so names stay free of content hashes.
    rollupOptions: {
      output: {
        entryFileNames: "assets/index.js",
        chunkFileNames: "assets/[name].js",
        assetFileNames: (asset) =>
          asset.names?.some((name) => name.endsWith(".css")) ? "assets/index.css" : "assets/[name][extname]",
      },
    },
  },
  worker: {
    rollupOptions: {
      output: { entryFileNames: "assets/[name].js" },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    // A guard against a hung test only: the CI machine has two cores shared with the C++ tests.
    testTimeout: 30000,
  },
}));
