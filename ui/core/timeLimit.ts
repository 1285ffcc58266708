// Waiting on the daemon with a limit: a request that never answers must not
// hold a screen forever. Only the wait ends; the request itself goes on.

export interface LimitedWait<T> {
  /** Settles like the work, or fails with the time-out's error once the limit has passed. */
  promise: Promise<T>;
  /** Ends the wait at once with `error`. */
  cancel(error: Error): void;
}

export function limitWait<T>(work: Promise<T>, ms: number, timedOut: () => Error): LimitedWait<T> {
  let cancel: (error: Error) => void = () => {};
  const promise = new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(timedOut()), ms);
    cancel = (error) => {
      clearTimeout(timer);
      reject(error);
    };
    work.then(
      (v) => {
        clearTimeout(timer);
        resolve(v);
      },
      (e) => {
        clearTimeout(timer);
        reject(e);
      },
    );
  });
  return { promise, cancel: (error) => cancel(error) };
}
