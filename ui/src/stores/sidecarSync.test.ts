import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createMainStore} from "./mainStore";
import { emptyMeta, toSidecarRecord, type SidecarRecord } from "./meta";
import { createProgressStore } from "./progressStore";
import { AUTOSAVE_DELAY_MS, CLOSE_FLUSH_LIMIT_MS, startCloseFlush, startSidecarAutosave, type SidecarCommands } from "./sidecarAutosave";
import { createSaveFailureStore } from "./saveFailures";
import { failedLoadMeta, startSidecarLoader } from "./sidecarLoader";
import { deferred, listing, rated } from "../test/support";

/** The sidecar commands as a log; each answer can be held back or made to fail. */
function fakeCommands() {
  const log: string[] = [];
  const saved: { path: string; record: SidecarRecord }[] = [];
  const held: { resolve(): void; reject(reason: unknown): void }[] = [];
  let hold = false;
  let failure: ((path: string) => unknown) | null = null;
  let stored: Record<string, SidecarRecord | null> = {};
  let loadFailure: unknown = null;
  const settle = (path: string) => {
    const reason = failure?.(path);
    if (reason) return Promise.reject(reason);
    if (!hold) return Promise.resolve(null);
    const d = deferred<null>();
    held.push({ resolve: () => d.resolve(null), reject: d.reject });
    return d.promise;
  };
  const commands: SidecarCommands = {
    save: (path, record) => {
      log.push(`save ${path} ${record.rating}`);
      saved.push({ path, record });
      return settle(path);
    },
    remove: (path) => {
      log.push(`delete ${path}`);
      return settle(path);
    },
    load: async (path) => {
      log.push(`load ${path}`);
      if (loadFailure) throw loadFailure;
      return stored[path] ?? null;
    },
  };
  return {
    commands,
    log,
    saved,
    held,
    holdWrites: (on: boolean) => (hold = on),
    failWrites: (fn: ((path: string) => unknown) | null) => (failure = fn),
    setStored: (records: Record<string, SidecarRecord | null>) => (stored = records),
    failLoads: (reason: unknown) => (loadFailure = reason),
  };
}

function setup(paths = ["/p/a.jpg", "/p/b.jpg"]) {
  const main = createMainStore();
  main.getState().setBrowse(listing(paths));
  for (const path of paths) main.getState().hydrateMeta(path, emptyMeta());
  const fake = fakeCommands();
  const failures = createSaveFailureStore();
  const autosave = startSidecarAutosave({ main, commands: fake.commands, failures });
  stops.push(autosave.stop);
  return { main, fake, autosave, failures };
}

const stops: (() => void)[] = [];

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  while (stops.length) stops.pop()!();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("autosave", () => {
  it("writes once, 400 ms after the last change, the final record", async () => {
    const { main, fake } = setup();
    main.getState().setRating("/p/a.jpg", 3);
    await vi.advanceTimersByTimeAsync(300);
    main.getState().setRating("/p/a.jpg", 0);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS - 1);
    expect(fake.log).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    // Back to the defaults: the sidecar is deleted, not saved.
    expect(fake.log).toEqual(["delete /p/a.jpg"]);

    main.getState().setLabel("/p/b.jpg", "red");
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(fake.log).toEqual(["delete /p/a.jpg", "save /p/b.jpg 0"]);
    expect(fake.saved[0].record).toEqual(toSidecarRecord({ ...emptyMeta(), label: "red" }));
    await vi.advanceTimersByTimeAsync(5000);
    expect(fake.log).toHaveLength(2);
  });

  it("never writes a record back as it was loaded, and deletes a record that differs only in fill rotation", async () => {
    const { main, fake } = setup(["/p/a.jpg", "/p/b.jpg", "/p/c.jpg"]);
    main.getState().hydrateMetaBatch({ "/p/c.jpg": rated(4) });
    main.getState().setTransform("/p/a.jpg", { fillRotation: false });
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(fake.log).toEqual(["delete /p/a.jpg"]);
  });

  it("chains the writes of one image, so that the last change lands last", async () => {
    const { main, fake } = setup();
    fake.holdWrites(true);
    main.getState().setRating("/p/a.jpg", 1);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    main.getState().setRating("/p/a.jpg", 2);
    main.getState().setRating("/p/b.jpg", 5);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    // The second write of a waits for the first; b runs on its own.
    expect(fake.log).toEqual(["save /p/a.jpg 1", "save /p/b.jpg 5"]);
    fake.held[0].resolve();
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.log).toEqual(["save /p/a.jpg 1", "save /p/b.jpg 5", "save /p/a.jpg 2"]);
  });

  it("flushes pending edits at once and settles only when every write has", async () => {
    const { main, fake, autosave } = setup();
    fake.holdWrites(true);
    main.getState().setRating("/p/a.jpg", 2);
    let settled = false;
    const flushed = autosave.flushEdits().then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.log).toEqual(["save /p/a.jpg 2"]);
    expect(settled).toBe(false);
    fake.held[0].resolve();
    await flushed;
    // The cancelled timer writes nothing more.
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(fake.log).toEqual(["save /p/a.jpg 2"]);
  });

  it("rejects a flush when a write fails and retries that write with the next flush", async () => {
    const { main, fake, autosave } = setup();
    fake.failWrites(() => "Permission denied (os error 13)");
    main.getState().setRating("/p/a.jpg", 2);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    await expect(autosave.flushEdits()).rejects.toBe("Permission denied (os error 13)");
    expect(fake.log).toEqual(["save /p/a.jpg 2", "save /p/a.jpg 2"]);
    fake.failWrites(null);
    await autosave.flushEdits();
    expect(fake.log).toEqual(["save /p/a.jpg 2", "save /p/a.jpg 2", "save /p/a.jpg 2"]);
    await autosave.flushEdits();
    expect(fake.log).toHaveLength(3);
  });

  it("keeps a failed write in view, with its message, until a later write of the image succeeds", async () => {
    const { main, fake, autosave, failures } = setup();
    fake.failWrites((path) => (path === "/p/b.jpg" ? "unexpected end of input at line 1 column 24" : null));
    main.getState().setRating("/p/a.jpg", 2);
    main.getState().setRating("/p/b.jpg", 3);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(failures.getState().failures).toEqual([{ path: "/p/b.jpg", message: "unexpected end of input at line 1 column 24" }]);
    // The store keeps the new rating: the screen shows it, and the notice says it is not saved.
    expect(main.getState().metaByPath.get("/p/b.jpg")?.rating).toBe(3);

    await expect(autosave.flushEdits()).rejects.toBe("unexpected end of input at line 1 column 24");
    expect(failures.getState().failures).toHaveLength(1);
    fake.failWrites(null);
    main.getState().setRating("/p/b.jpg", 4);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(fake.log.at(-1)).toBe("save /p/b.jpg 4");
    expect(failures.getState().failures).toEqual([]);
  });

  it("writes nothing older over the records of a restored backup", async () => {
    const { main, fake, autosave, failures } = setup();
    fake.failWrites(() => "Permission denied (os error 13)");
    main.getState().setRating("/p/a.jpg", 2);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    main.getState().setRating("/p/b.jpg", 5);
    fake.failWrites(null);
    // The restore replaced the records on disk; the failed and the waiting write are both dropped.
    autosave.discardPendingWrites();
    main.getState().clearMetaCache();
    main.getState().hydrateMetaBatch({ "/p/a.jpg": rated(3), "/p/b.jpg": rated(1) });
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    await autosave.flushEdits();
    expect(fake.log).toEqual(["save /p/a.jpg 2"]);
    expect(failures.getState().failures).toEqual([]);
  });

  it("drops the write of an image that is gone instead of failing every later flush", async () => {
    const { main, fake, autosave } = setup();
    fake.failWrites((path) => (path === "/p/a.jpg" ? "image not found: /p/a.jpg" : null));
    main.getState().setRating("/p/a.jpg", 2);
    main.getState().setRating("/p/b.jpg", 3);
    await autosave.flushEdits();
    expect(fake.log).toEqual(["save /p/a.jpg 2", "save /p/b.jpg 3"]);
    expect(console.error).toHaveBeenCalledWith("save_sidecar failed", "/p/a.jpg", "image not found: /p/a.jpg");
    await autosave.flushEdits();
    expect(fake.log).toHaveLength(2);
  });

  it("still writes an edit made just before another folder is opened", async () => {
    const { main, fake, autosave } = setup();
    main.getState().setRating("/p/a.jpg", 4);
    main.getState().setBrowse(listing(["/q/x.jpg"], "/q"));
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(fake.log).toEqual(["save /p/a.jpg 4"]);

    main.getState().setBrowse(listing(["/p/a.jpg"]));
    main.getState().hydrateMeta("/p/a.jpg", emptyMeta());
    main.getState().setRating("/p/a.jpg", 1);
    main.getState().setBrowse(listing(["/q/x.jpg"], "/q"));
    await autosave.flushEdits();
    expect(fake.log).toEqual(["save /p/a.jpg 4", "save /p/a.jpg 1"]);
  });

  it("reads a record that failed to load again before its first write, keeping what is stored", async () => {
    const main = createMainStore();
    main.getState().setBrowse(listing(["/p/a.jpg"]));
    const fake = fakeCommands();
    stops.push(startSidecarAutosave({ main, commands: fake.commands }).stop);
    main.getState().hydrateMeta("/p/a.jpg", failedLoadMeta());
    const stored = { ...emptyMeta(), develop: { ...emptyMeta().develop, exposure: 1.5 }, label: "blue" };
    fake.setStored({ "/p/a.jpg": toSidecarRecord(stored) });

    main.getState().setRating("/p/a.jpg", 3);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(fake.log).toEqual(["load /p/a.jpg", "save /p/a.jpg 3"]);
    expect(fake.saved[0].record).toEqual(toSidecarRecord({ ...stored, rating: 3 }));
    // The store holds the stored record as its base now, and undo goes back to it.
    expect(main.getState().metaByPath.get("/p/a.jpg")).toEqual({ ...stored, rating: 3 });
    main.getState().undo();
    expect(main.getState().metaByPath.get("/p/a.jpg")).toEqual(stored);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(fake.log).toEqual(["load /p/a.jpg", "save /p/a.jpg 3", "save /p/a.jpg 0"]);
    expect(fake.saved[1].record.develop.exposure).toBe(1.5);
  });

  it("writes nothing while a failed record cannot be read again", async () => {
    const main = createMainStore();
    main.getState().setBrowse(listing(["/p/a.jpg"]));
    const fake = fakeCommands();
    const autosave = startSidecarAutosave({ main, commands: fake.commands });
    stops.push(autosave.stop);
    main.getState().hydrateMeta("/p/a.jpg", failedLoadMeta());
    fake.failLoads("Input/output error (os error 5)");
    main.getState().setRating("/p/a.jpg", 3);
    await expect(autosave.flushEdits()).rejects.toBe("Input/output error (os error 5)");
    expect(fake.log).toEqual(["load /p/a.jpg"]);
    fake.failLoads(null);
    await autosave.flushEdits();
    expect(fake.log).toEqual(["load /p/a.jpg", "load /p/a.jpg", "save /p/a.jpg 3"]);
  });
});

describe("closing the window", () => {
  function closeSetup() {
    const { main, fake, autosave } = setup();
    let request: () => void = () => {};
    const closed: string[] = [];
    stops.push(
      startCloseFlush({
        flush: autosave.flushEdits,
        listen: async (handler) => {
          request = handler;
          return () => {};
        },
        close: async () => {
          closed.push(`closed after ${fake.log.length} writes`);
        },
      }),
    );
    return { main, fake, closed, requestClose: () => request() };
  }

  it("writes the edit of the last 400 ms before the window closes", async () => {
    const { main, fake, closed, requestClose } = closeSetup();
    await vi.advanceTimersByTimeAsync(0);
    main.getState().setRating("/p/a.jpg", 5);
    await vi.advanceTimersByTimeAsync(100);
    requestClose();
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.log).toEqual(["save /p/a.jpg 5"]);
    expect(closed).toEqual(["closed after 1 writes"]);
  });

  it("closes after about 3 seconds when a write does not finish", async () => {
    const { main, fake, closed, requestClose } = closeSetup();
    await vi.advanceTimersByTimeAsync(0);
    fake.holdWrites(true);
    main.getState().setRating("/p/a.jpg", 5);
    requestClose();
    await vi.advanceTimersByTimeAsync(CLOSE_FLUSH_LIMIT_MS - 1);
    expect(closed).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(closed).toEqual(["closed after 1 writes"]);
  });
});

describe("sidecar loader", () => {
  const PATHS = Array.from({ length: 130 }, (_, i) => `/p/${String(i).padStart(3, "0")}.jpg`);

  function loaderSetup(paths: readonly string[] = PATHS) {
    const main = createMainStore();
    const progress = createProgressStore();
    const batches: string[][] = [];
    const singles: string[] = [];
    const pendingBatches: { resolve(value: Record<string, SidecarRecord | null>): void; reject(e: unknown): void }[] = [];
    const single = new Map<string, ReturnType<typeof deferred<SidecarRecord | null>>>();
    stops.push(
      startSidecarLoader({
        main,
        progress,
        load: (path) => {
          singles.push(path);
          const d = deferred<SidecarRecord | null>();
          single.set(path, d);
          return d.promise;
        },
        loadBatch: (batch) => {
          batches.push(batch);
          const d = deferred<Record<string, SidecarRecord | null>>();
          pendingBatches.push(d);
          return d.promise;
        },
      }),
    );
    main.getState().setBrowse(listing(paths));
    return { main, progress, batches, singles, pendingBatches, single };
  }

  it("loads 130 records in three batches of at most 64, the current image first, one request at a time", async () => {
    const { main, progress, batches, pendingBatches, singles } = loaderSetup();
    main.getState().setCurrentIndex(100);
    await vi.advanceTimersByTimeAsync(0);
    // The current image of the moment the loop began is loaded on its own as well.
    expect(singles).toEqual([PATHS[0], PATHS[100]]);
    expect(batches).toHaveLength(1);
    expect(batches[0][0]).toBe(PATHS[0]);
    expect(progress.getState().metadata).toEqual({ completed: 0, total: 130 });

    pendingBatches[0].resolve({ [PATHS[1]]: toSidecarRecord(rated(5)) });
    await vi.advanceTimersByTimeAsync(0);
    expect(main.getState().metaByPath.get(PATHS[1])?.rating).toBe(5);
    expect(progress.getState().metadata).toEqual({ completed: 64, total: 130 });
    expect(batches).toHaveLength(2);
    expect(batches[1][0]).toBe(PATHS[100]);
    expect(batches[1]).toHaveLength(64);

    pendingBatches[1].resolve({});
    await vi.advanceTimersByTimeAsync(0);
    expect(batches).toHaveLength(3);
    expect(batches[2]).toHaveLength(2);
    pendingBatches[2].resolve({});
    await vi.advanceTimersByTimeAsync(0);
    expect(new Set(batches.flat()).size).toBe(130);
    expect(main.getState().metaByPath.size).toBe(130);
    expect(progress.getState().metadata).toBeNull();
  });

  it("reads the whole listing again when every record was dropped (a restored backup)", async () => {
    const paths = PATHS.slice(0, 70);
    const { main, batches, pendingBatches, singles } = loaderSetup(paths);
    await vi.advanceTimersByTimeAsync(0);
    pendingBatches[0].resolve({});
    await vi.advanceTimersByTimeAsync(0);
    pendingBatches[1].resolve({});
    await vi.advanceTimersByTimeAsync(0);
    expect(main.getState().metaByPath.size).toBe(70);

    main.getState().setCurrentIndex(30);
    main.getState().clearMetaCache();
    await vi.advanceTimersByTimeAsync(0);
    expect(singles.at(-1)).toBe(paths[30]);
    expect(batches).toHaveLength(3);
    expect(batches[2][0]).toBe(paths[30]);
    pendingBatches[2].resolve(Object.fromEntries(batches[2].map((path) => [path, toSidecarRecord(rated(3))])));
    await vi.advanceTimersByTimeAsync(0);
    pendingBatches[3].resolve(Object.fromEntries(batches[3].map((path) => [path, toSidecarRecord(rated(3))])));
    await vi.advanceTimersByTimeAsync(0);
    expect(new Set(batches.slice(2).flat())).toEqual(new Set(paths));
    expect([...main.getState().metaByPath.values()].every((meta) => meta.rating === 3)).toBe(true);
  });

  it("puts the current image first in the very first batch and skips images loaded meanwhile", async () => {
    const main = createMainStore();
    main.getState().setBrowse(listing(PATHS));
    main.getState().setCurrentIndex(77);
    const batches: string[][] = [];
    stops.push(
      startSidecarLoader({
        main,
        progress: createProgressStore(),
        load: () => new Promise(() => {}),
        loadBatch: async (batch) => {
          batches.push(batch);
          if (batches.length === 1) main.getState().hydrateMeta(PATHS[70], rated(1));
          return {};
        },
      }),
    );
    await vi.runAllTimersAsync();
    expect(batches).toHaveLength(3);
    expect(batches[0][0]).toBe(PATHS[77]);
    expect(batches.flat().filter((path) => path === PATHS[77])).toHaveLength(1);
    expect(batches.flat()).not.toContain(PATHS[70]);
  });

  it("gives a failed batch the defaults, marked as failed loads, and drops the answers of a cancelled loop", async () => {
    const { main, batches, pendingBatches } = loaderSetup(PATHS.slice(0, 70));
    await vi.advanceTimersByTimeAsync(0);
    pendingBatches[0].reject("boom");
    await vi.advanceTimersByTimeAsync(0);
    expect(main.getState().metaByPath.get(PATHS[5])).toEqual(emptyMeta());
    expect(batches).toHaveLength(2);

    // A new listing cancels the loop; its request in flight completes first, its answer unused.
    main.getState().setBrowse(listing(["/q/x.jpg"], "/q"));
    await vi.advanceTimersByTimeAsync(0);
    expect(batches).toHaveLength(2);
    pendingBatches[1].resolve({ "/q/x.jpg": toSidecarRecord(rated(2)) });
    await vi.advanceTimersByTimeAsync(0);
    expect(batches).toEqual([expect.any(Array), expect.any(Array), ["/q/x.jpg"]]);
    expect(main.getState().metaByPath.has("/q/x.jpg")).toBe(false);
  });

  it("waits while a scan has not shown its listing, and drops answers that came too late", async () => {
    const { main, progress, batches, singles, single, pendingBatches } = loaderSetup(["/p/a.jpg", "/p/b.jpg"]);
    await vi.advanceTimersByTimeAsync(0);
    expect(batches).toEqual([["/p/a.jpg", "/p/b.jpg"]]);
    const id = progress.getState().beginScan("/q");
    expect(progress.getState().metadata).toBeNull();
    main.getState().setBrowse(listing(["/q/x.jpg", "/q/y.jpg"], "/q"));
    await vi.advanceTimersByTimeAsync(0);
    expect(singles).toEqual(["/p/a.jpg"]);
    progress.getState().markScanDisplayReady(id);
    await vi.advanceTimersByTimeAsync(0);
    expect(singles).toEqual(["/p/a.jpg", "/q/x.jpg"]);
    // The new loop's request waits for the old loop's request in flight.
    expect(batches).toHaveLength(1);

    single.get("/p/a.jpg")!.resolve(toSidecarRecord(rated(3)));
    single.get("/q/x.jpg")!.reject("unreadable");
    pendingBatches[0].resolve({ "/p/b.jpg": toSidecarRecord(rated(2)) });
    await vi.advanceTimersByTimeAsync(0);
    expect(batches).toEqual([["/p/a.jpg", "/p/b.jpg"], ["/q/x.jpg", "/q/y.jpg"]]);
    expect([...main.getState().metaByPath.keys()]).toEqual(["/q/x.jpg"]);
    expect(main.getState().metaByPath.get("/q/x.jpg")).toEqual(emptyMeta());
  });
});
