// Vitest settings for the interface-core benchmark only (the test suites use ui/vite.config.ts).
const root = new URL("../../ui/", import.meta.url).pathname;

export default {
  root,
  test: {
    root,
    include: ["core/connection/streaming.bench.ts"],
    environment: "node",
    pool: "forks",
    execArgv: ["--expose-gc"],
    testTimeout: 600000,
    silent: false,
  },
};
