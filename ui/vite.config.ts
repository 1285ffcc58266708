/// <reference types="vitest/config" />
import { readFileSync } from "node:fs";
import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";

// The shell serves the build as a static site: every route below gets its own
// copy of the application document so that deep links resolve without a server.
const ROUTE_DOCUMENTS = [
  "home/index.html",
  "beings/index.html",
  "skills/index.html",
  "chat-gallery/index.html",
  "404.html",
];

function routeDocuments(): Plugin {
  return {
    name: "tamsel-route-documents",
    apply: "build",
    enforce: "post",
    generateBundle(_options, bundle) {
      const root = bundle["index.html"];
      if (!root || root.type !== "asset") return;
      for (const fileName of ROUTE_DOCUMENTS) {
        this.emitFile({ type: "asset", fileName, source: root.source });
      }
    },
  };
}

// The app's version is kept in the repository's VERSION alone (the shell
// reports it, the daemon reads it); the interface takes it at build time.
function appVersion(): string {
  const file = new URL("../VERSION", import.meta.url);
  const version = readFileSync(file, "utf8").split("\n")[0].trim();
  if (!/^\d+\.\d+\.\d+$/.test(version)) throw new Error(`${file.pathname} must hold a version such as 1.2.3, not "${version}"`);
  return version;
}

export default defineConfig({
  plugins: [react(), routeDocuments()],
  define: { __TAMSEL_VERSION__: JSON.stringify(appVersion()) },
  base: "/",
  build: {
    outDir: "../out",
    emptyOutDir: true,
    sourcemap: false,
    target: "es2022",
  },
  server: { port: 1420, strictPort: true },
  test: {
    environment: "jsdom",
    include: ["core/**/*.test.ts", "core/**/*.test.tsx", "screens/**/*.test.ts", "screens/**/*.test.tsx", "system/**/*.test.ts", "system/**/*.test.tsx"],
    setupFiles: ["./test-setup.ts"],
  },
});
