import { describe, expect, it, vi } from "vitest";
import { createMainStore } from "../../stores/mainStore";
import { createProgressStore } from "../../stores/progressStore";
import { createRequestQueue, startFocusRun, type FocusRunDeps } from "./focusRun";
import { deferred } from "../../test/support";

const listing = (n: number) => Array.from({ length: n }, (_, i) => `/p/${String(i).padStart(2, "0")}.jpg`);

function setup(paths: string[], answer: (batch: string[], cachedOnly: boolean) => Record<string, boolean> = () => ({})) {
  const main = createMainStore({ paths, currentIndex: 0 });
  const progress = createProgressStore();
  const calls: { batch: string[]; cachedOnly: boolean }[] = [];
  const flush = vi.fn(async () => null);
  const deps: FocusRunDeps = {
    getWarnings: async (batch, cachedOnly) => {
      calls.push({ batch, cachedOnly });
      return answer(batch, cachedOnly);
    },
    flush,
    main,
    progress,
    enqueue: createRequestQueue(),
    wait: async () => {},
  };
  return { main, progress, calls, flush, deps };
}

describe("focus evaluation run", () => {
  it("answers from the cache only until an evaluation is requested", async () => {
    const paths = listing(3);
    const { main, calls, flush, deps, progress } = setup(paths, () => ({ [paths[1]]: true }));
    const run = startFocusRun(paths, false, deps);
    await run.done;
    run.interrupt();
    expect(calls).toEqual([{ batch: paths, cachedOnly: true }]);
    expect([...main.getState().focusWarningByPath]).toEqual([[paths[1], true]]);
    expect(flush).not.toHaveBeenCalled();
    expect(progress.getState().focus).toBeNull();
  });

  it("scores the pending images in batches of eight, then flushes once and stops", async () => {
    const paths = listing(20);
    const { calls, flush, deps, progress } = setup(paths, (batch, cachedOnly) =>
      cachedOnly ? {} : Object.fromEntries(batch.map((p) => [p, false])),
    );
    progress.getState().startFocusEvaluation();
    const seen: (number | undefined)[] = [];
    progress.subscribe((s) => seen.push(s.focus?.completed));
    await startFocusRun(paths, true, deps).done;
    expect(calls.map((c) => [c.batch.length, c.cachedOnly])).toEqual([[20, true], [8, false], [8, false], [4, false]]);
    expect(flush).toHaveBeenCalledTimes(1);
    expect(seen).toContain(16);
    expect(progress.getState().focusRequested).toBe(false);
    expect(progress.getState().focus).toBeNull();
  });

  it("puts the shown image first in the next batch", async () => {
    const paths = listing(12);
    const { main, calls, deps } = setup(paths);
    main.setState({ currentIndex: 10 });
    await startFocusRun(paths, true, deps).done;
    expect(calls[1].batch[0]).toBe(paths[10]);
    expect(calls[1].batch).toHaveLength(8);
    expect(calls[2].batch).not.toContain(paths[10]);
  });

  it("drops the answer in flight on interruption and flushes once", async () => {
    const paths = listing(10);
    const gate = deferred<void>();
    const { main, flush, deps, progress, calls } = setup(paths);
    deps.getWarnings = async (batch, cachedOnly) => {
      calls.push({ batch, cachedOnly });
      if (cachedOnly) return {};
      await gate.promise;
      return Object.fromEntries(batch.map((p) => [p, true]));
    };
    const run = startFocusRun(paths, true, deps);
    await vi.waitFor(() => expect(calls).toHaveLength(2));
    run.interrupt();
    run.interrupt();
    gate.resolve();
    await run.done;
    expect(main.getState().focusWarningByPath.size).toBe(0);
    expect(calls).toHaveLength(2);
    await vi.waitFor(() => expect(flush).toHaveBeenCalledTimes(1));
    expect(progress.getState().focus).toBeNull();
  });

  it("logs a failed flush and ignores failed warning requests", async () => {
    const paths = listing(2);
    const { deps, calls, main } = setup(paths);
    main.getState().setFocusWarnings({ [paths[0]]: true });
    deps.getWarnings = async (batch, cachedOnly) => {
      calls.push({ batch, cachedOnly });
      throw new Error("busy");
    };
    const failure = new Error("disk full");
    deps.flush = async () => {
      throw failure;
    };
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    await startFocusRun(paths, true, deps).done;
    expect(calls.map((c) => c.cachedOnly)).toEqual([true, false]);
    expect([...main.getState().focusWarningByPath]).toEqual([[paths[0], true]]);
    await vi.waitFor(() => expect(log).toHaveBeenCalledWith("ピント評価キャッシュの保存に失敗しました:", failure));
    log.mockRestore();
  });
});
