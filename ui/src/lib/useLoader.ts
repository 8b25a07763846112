// One request per state of what it depends on, whose answer counts only while that state is still
// the current one: an answer that comes back after the component moved on (another image, other
// paths, unmounted) is dropped, so that a slow old answer never overwrites a newer one.

import { useEffect, useRef, type DependencyList } from "react";

export interface LoaderHandlers<T> {
  /** Each time the dependencies change, before the request starts (also when there is none). */
  onStart?(): void;
  onAnswer(value: T): void;
  onFailure?(error: unknown): void;
}

/**
 * @param load the request, or null when there is nothing to ask for now; `stale` tells it, for a
 *   request made of several steps, that its answer would be dropped anyway
 */
export function useLoader<T>(
  load: ((stale: () => boolean) => Promise<T>) | null,
  deps: DependencyList,
  handlers: LoaderHandlers<T>,
): void {
  const latest = useRef({ load, handlers });
  latest.current = { load, handlers };
  useEffect(() => {
    let current = true;
    const { load: request, handlers: start } = latest.current;
    start.onStart?.();
    if (request === null) return;
    const stale = () => !current;
    request(stale).then(
      (value) => {
        if (current) latest.current.handlers.onAnswer(value);
      },
      (error: unknown) => {
        if (current) latest.current.handlers.onFailure?.(error);
      },
    );
    return () => {
      current = false;
    };
    // The caller's dependencies decide when a new request starts.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, deps);
}
