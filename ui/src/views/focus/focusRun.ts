// One focus evaluation run of the main window: the cached answers for the whole listing first,
// then, when the user asked for an evaluation, batches scored on demand with the current image
// first, and the flush of the back end's focus cache at the end or on interruption.

import type { StoreApi } from "zustand/vanilla";
import type { MainStore } from "../../stores/mainStore";
import type { ProgressStore } from "../../stores/progressStore";

export const FOCUS_BATCH_SIZE = 8;
const BATCH_PAUSE_MS = 5;

export interface FocusRunDeps {
  getWarnings(paths: string[], cachedOnly: boolean): Promise<Record<string, boolean>>;
  flush(): Promise<unknown>;
  main: StoreApi<MainStore>;
  progress: StoreApi<ProgressStore>;
  /** The window's request queue: every focus request goes through it, one at a time, in order. */
  enqueue<T>(request: () => Promise<T>): Promise<T>;
  wait?(ms: number): Promise<void>;
}

export interface FocusRun {
  /** The listing, the scan state or the request changed, or the window closes. */
  interrupt(): void;
  done: Promise<void>;
}

/** A promise chain that runs each request after the previous one has settled. */
export function createRequestQueue(): <T>(request: () => Promise<T>) => Promise<T> {
  let tail: Promise<unknown> = Promise.resolve();
  return <T>(request: () => Promise<T>) => {
    const next = tail.then(request, request);
    tail = next.catch(() => undefined);
    return next;
  };
}

const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export function startFocusRun(paths: readonly string[], requested: boolean, deps: FocusRunDeps): FocusRun {
  const wait = deps.wait ?? pause;
  const total = paths.length;
  const pending = new Set(paths);
  let interrupted = false;
  let finished = false;
  let flushed = false;

  const flushOnce = () => {
    if (flushed) return;
    flushed = true;
    deps.enqueue(deps.flush).catch((error: unknown) => console.error("ピント評価キャッシュの保存に失敗しました:", error));
  };
  const showProgress = () => {
    if (requested) deps.progress.getState().setFocusProgress({ completed: total - pending.size, total });
  };
  // Answers that arrive after an interruption belong to a listing or request that is gone
  // (null); a failed request leaves the warnings as they are (undefined).
  const ask = async (batch: string[], cachedOnly: boolean): Promise<Record<string, boolean> | null | undefined> => {
    try {
      const answer = await deps.enqueue(() => deps.getWarnings(batch, cachedOnly));
      return interrupted ? null : answer;
    } catch {
      return interrupted ? null : undefined;
    }
  };

  const done = (async () => {
    showProgress();
    const cached = await ask([...paths], true);
    if (cached === null) return;
    if (cached) {
      deps.main.getState().setFocusWarnings(cached);
      for (const path of Object.keys(cached)) pending.delete(path);
    }
    showProgress();
    if (!requested) {
      finished = true;
      return;
    }
    while (pending.size > 0 && !interrupted) {
      const batch = nextBatch(pending, deps.main.getState());
      const answer = await ask(batch, false);
      if (answer === null) return;
      if (answer) deps.main.getState().mergeFocusWarnings(answer);
      // Not asked again in this run, answered or not.
      for (const path of batch) pending.delete(path);
      showProgress();
      await wait(BATCH_PAUSE_MS);
    }
    if (interrupted) return;
    finished = true;
    flushOnce();
    deps.progress.getState().stopFocusEvaluation();
  })();

  return {
    interrupt() {
      if (interrupted || finished) return;
      interrupted = true;
      deps.progress.getState().setFocusProgress(null);
      flushOnce();
    },
    done,
  };
}

/** The shown image first, so that stepping through the photos brings its warning up next. */
function nextBatch(pending: ReadonlySet<string>, main: Pick<MainStore, "paths" | "currentIndex">): string[] {
  const current = main.paths[main.currentIndex];
  const batch: string[] = [];
  if (current !== undefined && pending.has(current)) batch.push(current);
  for (const path of pending) {
    if (batch.length >= FOCUS_BATCH_SIZE) break;
    if (path !== current) batch.push(path);
  }
  return batch;
}
