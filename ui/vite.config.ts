import { existsSync } from "node:fs";
import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

const here = (path: string) => fileURLToPath(new URL(path, import.meta.url));

// The host bridge is the real one when it exists; tests always run on the in-memory stand-in.
const bridge = here("./src/platform/index.ts");
const mockBridge = here("./src/platform/mock.ts");

export default defineConfig(({ mode }) => ({
  plugins: [react()],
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
