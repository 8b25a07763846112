import { existsSync, readFileSync, writeFileSync } from "node:fs";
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

// The packages whose code went into the bundle (the page's and its workers'), written where
// QUORVEL_BUNDLED_PACKAGES says: the program embeds that code, so the package's copyright file
// must name each of them (tests/package/notices.mjs checks it).
const bundledModules = new Set<string>();
function bundledPackages(): Plugin {
  return {
    name: "quorvel-bundled-packages",
    generateBundle(_options, bundle) {
      for (const output of Object.values(bundle))
        if (output.type === "chunk") for (const id of Object.keys(output.modules)) bundledModules.add(id);
    },
    closeBundle() {
      const out = process.env.QUORVEL_BUNDLED_PACKAGES;
      if (!out) return;
      const packages = new Map<string, { name: string; version: string; license: string }>();
      const unknown: string[] = [];
      for (const id of bundledModules) {
        const inPackage = /[\\/]node_modules[\\/]((?:@[^\\/]+[\\/])?[^\\/]+)[\\/]/.exec(id);
        // A virtual module ("\0vite/...", "\0rolldown/...") is code the bundler's package writes in.
        const virtual = id.startsWith("\0") ? /^\0((?:@[^/]+\/)?[^/]+)\//.exec(id) : null;
        const name = (inPackage ?? virtual)?.[1].replace(/\\/g, "/");
        const manifest = name && here(`./node_modules/${name}/package.json`);
        if (!manifest || !existsSync(manifest)) {
          if (id.startsWith("\0")) unknown.push(id.slice(1));
          continue;
        }
        if (packages.has(name)) continue;
        const { version, license } = JSON.parse(readFileSync(manifest, "utf8"));
        packages.set(name, { name, version, license });
      }
      const sorted = [...packages.values()].sort((a, b) => a.name.localeCompare(b.name));
      writeFileSync(out, `${JSON.stringify({ packages: sorted, unknown: unknown.sort() }, null, 2)}\n`);
    },
  };
}

export default defineConfig(({ mode }) => ({
  plugins: [react(), manual(), bundledPackages()],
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
    plugins: () => [bundledPackages()],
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
