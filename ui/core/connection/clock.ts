// Time as the connection parts see it. The app runs on the page's clock; tests
// hand in a manual one, so a minute of silence or a ten-minute tool run takes
// no time at all and happens exactly when the test says.

/** An opaque timer handle: only the clock that made it can clear it. */
export type TimerHandle = unknown;

export interface Clock {
  now(): number;
  setTimeout(run: () => void, ms: number): TimerHandle;
  clearTimeout(handle: TimerHandle): void;
  setInterval(run: () => void, ms: number): TimerHandle;
  clearInterval(handle: TimerHandle): void;
}

// Every call looks the timer functions up when it runs, so test runners that
// replace them globally still see them.
export const systemClock: Clock = {
  now: () => Date.now(),
  setTimeout: (run, ms) => setTimeout(run, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  setInterval: (run, ms) => setInterval(run, ms),
  clearInterval: (handle) => clearInterval(handle as ReturnType<typeof setInterval>),
};
