// Vitest settings for the rooms and conversations benchmark only (the test suites use ui/vite.config.ts).
const root = new URL("../../ui/", import.meta.url).pathname;

export default {
  root,
  // The version the interface is built with, as ui/vite.config.ts defines it.
  define: { __TAMSEL_VERSION__: JSON.stringify("0.0.0-bench") },
  test: {
    root,
    include: ["screens/rooms/roomsUi.bench.tsx"],
    environment: "jsdom",
    pool: "forks",
    testTimeout: 600000,
    silent: false,
  },
};
