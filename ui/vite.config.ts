/// <reference types="vitest/config" />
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

export default defineConfig({
  plugins: [react(), routeDocuments()],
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
