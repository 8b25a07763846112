import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FolderListing, ScanProgress } from "../../api/commands";
import { BROWSE_SESSION_KEY, readBrowseSession } from "../../stores/browseSession";
import { createMainStore } from "../../stores/mainStore";
import { createProgressStore } from "../../stores/progressStore";
import { createBrowseTo } from "./browseController";
import { LIVE_REFRESH_MS, startBrowseSession, startFolderDrop, startLiveRefresh } from "./browseHooks";
import { deferred } from "../../test/support";

const folder = (dir: string, images: string[], fingerprint = `fp-${images.join()}`): FolderListing => ({
  dir,
  parent: "/",
  subdirs: [],
  images,
  fingerprint,
});

interface BrowseCall {
  dir: string;
  sortKey: string;
  sortDirection: string;
  includeSubfolders: boolean;
  progress?: (p: ScanProgress) => void;
  initial?: (listing: FolderListing) => void;
  reply: ReturnType<typeof deferred<FolderListing>>;
}

function setup() {
  const main = createMainStore();
  const progress = createProgressStore();
  const calls: BrowseCall[] = [];
  const groupCalls: unknown[][] = [];
  let groups: () => Promise<string[][] | null> = async () => [];
  const browseTo = createBrowseTo({
    main,
    progress,
    browse: (dir, sortKey = "takenAt", sortDirection = "asc", includeSubfolders = false, onProgress, onInitial) => {
      const reply = deferred<FolderListing>();
      calls.push({ dir, sortKey, sortDirection, includeSubfolders, progress: onProgress, initial: onInitial, reply });
      return reply.promise;
    },
    loadGroups: (...args) => {
      groupCalls.push(args);
      return groups();
    },
  });
  return { main, progress, calls, groupCalls, browseTo, setGroups: (fn: typeof groups) => (groups = fn) };
}

const settle = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("browseTo", () => {
  it("shows the early listing of a new folder sorted by capture time, then the final one keeping the current image", async () => {
    const { main, progress, calls, browseTo } = setup();
    const done = browseTo("/p");
    expect(progress.getState().scan).toMatchObject({ id: 1, dir: "/p", stage: "scan", completed: 0, total: null });
    calls[0].progress!({ stage: "takenAt", completed: 3, total: 10 });
    expect(progress.getState().scan).toMatchObject({ stage: "takenAt", completed: 3, total: 10 });

    calls[0].initial!(folder("/p", ["/p/a.jpg", "/p/b.jpg", "/p/c.jpg"]));
    expect(main.getState().paths).toEqual(["/p/a.jpg", "/p/b.jpg", "/p/c.jpg"]);
    expect(progress.getState().scan?.displayReady).toBe(true);
    main.getState().setCurrentIndex(1);

    calls[0].reply.resolve(folder("/p", ["/p/c.jpg", "/p/b.jpg", "/p/a.jpg"]));
    await done;
    expect(main.getState().paths).toEqual(["/p/c.jpg", "/p/b.jpg", "/p/a.jpg"]);
    expect(main.getState().paths[main.getState().currentIndex]).toBe("/p/b.jpg");
    expect(progress.getState().scan).toBeNull();
    expect(progress.getState().error).toBeNull();
  });

  it("asks for no early listing when re-sorting the shown folder or sorting by another key", async () => {
    const { main, calls, browseTo } = setup();
    main.getState().setBrowse({ dir: "/p", parent: null, subdirs: [], paths: ["/p/a.jpg"], fingerprint: "x" });
    void browseTo("/p");
    main.getState().setSort("fileName", "asc");
    void browseTo("/q");
    expect(calls.map((call) => call.initial)).toEqual([undefined, undefined]);
  });

  it("drops the answer and the early listing of a request made stale by a sort change or a newer request", async () => {
    const { main, progress, calls, browseTo, groupCalls } = setup();
    const first = browseTo("/p");
    main.getState().setSort("fileName", "desc");
    const second = browseTo("/p");
    calls[0].initial!(folder("/p", ["/p/old.jpg"]));
    calls[0].reply.reject("フォルダ読み込みをキャンセルしました");
    await first;
    expect(main.getState().currentDir).toBeNull();
    // The newer scan record is untouched by the older request's failure.
    expect(progress.getState().scan?.id).toBe(2);
    expect(progress.getState().error).toBeNull();

    const third = browseTo("/q");
    calls[1].reply.resolve(folder("/p", ["/p/new.jpg"]));
    await second;
    expect(main.getState().currentDir).toBeNull();
    expect(groupCalls).toHaveLength(0);
    calls[2].reply.resolve(folder("/q", ["/q/x.jpg"]));
    await third;
    expect(main.getState().paths).toEqual(["/q/x.jpg"]);
    expect(calls[1]).toMatchObject({ sortKey: "fileName", sortDirection: "desc" });
  });

  it("reports a failed listing in the scan record and keeps what is shown", async () => {
    const { main, progress, calls, browseTo } = setup();
    main.getState().setBrowse({ dir: "/p", parent: null, subdirs: [], paths: ["/p/a.jpg"], fingerprint: "x" });
    const done = browseTo("/nope");
    calls[0].reply.reject("not a directory: /nope");
    await done;
    expect(progress.getState()).toMatchObject({ scan: null, error: "not a directory: /nope" });
    expect(main.getState().currentDir).toBe("/p");
  });

  it("restores the stored groups of the listing, and lists without them when they cannot be read", async () => {
    const { main, calls, groupCalls, browseTo, setGroups } = setup();
    setGroups(async () => [["/p/c.jpg", "/p/a.jpg"]]);
    const done = browseTo("/p", "fileName", "asc", false);
    main.getState().setSort("fileName", "asc");
    calls[0].reply.resolve(folder("/p", ["/p/a.jpg", "/p/b.jpg", "/p/c.jpg"], "fp9"));
    await done;
    expect(groupCalls).toEqual([["/p", false, "fp9"]]);
    expect(main.getState().paths).toEqual(["/p/c.jpg", "/p/a.jpg", "/p/b.jpg"]);

    setGroups(async () => {
      throw "壊れたファイル";
    });
    const again = browseTo("/q", "fileName", "asc", false);
    calls[1].reply.resolve(folder("/q", ["/q/x.jpg"]));
    await again;
    expect(main.getState().paths).toEqual(["/q/x.jpg"]);
    expect(console.error).toHaveBeenCalledWith("類似グループの復元に失敗しました:", "壊れたファイル");
  });
});

describe("browse session", () => {
  it("reopens the last folder with its sort settings and image, then records every change", async () => {
    localStorage.setItem(
      BROWSE_SESSION_KEY,
      JSON.stringify({ currentDir: "/p", currentPath: "/p/b.jpg", sortKey: "modifiedAt", sortDirection: "desc" }),
    );
    const main = createMainStore();
    const browseTo = vi.fn(async (dir: string) => {
      main.getState().setBrowse({ dir, parent: "/", subdirs: [], paths: ["/p/a.jpg", "/p/b.jpg"], fingerprint: "f" });
    });
    const stop = startBrowseSession({ main, browseTo });
    expect(browseTo).toHaveBeenCalledWith("/p", "modifiedAt", "desc", false);
    await settle();
    expect(main.getState().currentIndex).toBe(1);
    // Nothing was written while restoring.
    expect(readBrowseSession().currentPath).toBe("/p/b.jpg");

    main.getState().setCurrentIndex(0);
    expect(readBrowseSession()).toEqual({
      currentDir: "/p",
      currentPath: "/p/a.jpg",
      includeSubfolders: false,
      sortKey: "modifiedAt",
      sortDirection: "desc",
    });
    stop();
  });

  it("makes the first image current when the stored image is gone", async () => {
    localStorage.setItem(BROWSE_SESSION_KEY, JSON.stringify({ currentDir: "/p", currentPath: "/p/gone.jpg" }));
    const main = createMainStore();
    const stop = startBrowseSession({
      main,
      browseTo: async (dir) =>
        main.getState().setBrowse({ dir, parent: "/", subdirs: [], paths: ["/p/a.jpg", "/p/b.jpg"], fingerprint: "f" }),
    });
    await settle();
    expect(main.getState().currentIndex).toBe(0);
    stop();
  });
});

describe("folder drop", () => {
  function dropSetup() {
    const progress = createProgressStore();
    let deliver: (paths: string[]) => void = () => {};
    const answers: ReturnType<typeof deferred<string | null>>[] = [];
    const browseTo = vi.fn(async () => {});
    const stop = startFolderDrop({
      progress,
      browseTo,
      find: () => {
        const answer = deferred<string | null>();
        answers.push(answer);
        return answer.promise;
      },
      listenDrop: async (handler) => {
        deliver = handler;
        return () => {};
      },
    });
    return { progress, answers, browseTo, stop, drop: (paths: string[]) => deliver(paths) };
  }

  it("opens the dropped folder unless a later drop or a scan came first", async () => {
    const { progress, answers, browseTo, stop, drop } = dropSetup();
    await settle();
    drop(["/x/a.jpg", "/x/shoot"]);
    answers[0].resolve("/x/shoot");
    await settle();
    expect(browseTo).toHaveBeenCalledWith("/x/shoot");

    drop(["/y"]);
    drop(["/z"]);
    answers[1].resolve("/y");
    answers[2].resolve(null);
    await settle();
    expect(browseTo).toHaveBeenCalledTimes(1);

    drop(["/w"]);
    progress.getState().beginScan("/other");
    answers[3].resolve("/w");
    await settle();
    expect(browseTo).toHaveBeenCalledTimes(1);

    drop(["/v"]);
    answers[4].reject("boom");
    await settle();
    expect(console.error).toHaveBeenCalledWith("フォルダのドロップ処理に失敗しました:", "boom");
    stop();
  });

  it("logs a listener that cannot be registered", async () => {
    const stop = startFolderDrop({ listenDrop: () => Promise.reject("no drops") });
    await settle();
    expect(console.error).toHaveBeenCalledWith("フォルダのドロップ受付に失敗しました:", "no drops");
    stop();
  });
});

describe("live refresh", () => {
  function refreshSetup() {
    vi.useFakeTimers();
    const main = createMainStore();
    const progress = createProgressStore();
    const answers: ReturnType<typeof deferred<FolderListing | null>>[] = [];
    const refresh = vi.fn(() => {
      const answer = deferred<FolderListing | null>();
      answers.push(answer);
      return answer.promise;
    });
    const stop = startLiveRefresh({ main, progress, refresh });
    main.getState().setBrowse({ dir: "/p", parent: "/", subdirs: [], paths: ["/p/a.jpg"], fingerprint: "f1" });
    return { main, progress, answers, refresh, stop };
  }

  it("shows a changed listing of the shown folder every 5 seconds, one refresh at a time", async () => {
    const { main, answers, refresh, stop } = refreshSetup();
    await vi.advanceTimersByTimeAsync(LIVE_REFRESH_MS - 1);
    expect(refresh).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(refresh).toHaveBeenCalledWith("/p", "takenAt", "asc", false, "f1");
    await vi.advanceTimersByTimeAsync(LIVE_REFRESH_MS);
    expect(refresh).toHaveBeenCalledTimes(1);
    answers[0].resolve(folder("/p", ["/p/a.jpg", "/p/new.jpg"], "f2"));
    await vi.advanceTimersByTimeAsync(0);
    expect(main.getState().paths).toEqual(["/p/a.jpg", "/p/new.jpg"]);
    await vi.advanceTimersByTimeAsync(LIVE_REFRESH_MS);
    expect(refresh).toHaveBeenLastCalledWith("/p", "takenAt", "asc", false, "f2");
    answers[1].resolve(null);
    await vi.advanceTimersByTimeAsync(0);
    expect(main.getState().browseFingerprint).toBe("f2");
    stop();
  });

  it("drops an answer that arrives after the folder was switched or a scan began, and waits out scans", async () => {
    const { main, progress, answers, refresh, stop } = refreshSetup();
    await vi.advanceTimersByTimeAsync(LIVE_REFRESH_MS);
    main.getState().setBrowse({ dir: "/q", parent: "/", subdirs: [], paths: ["/q/x.jpg"], fingerprint: "g1" });
    answers[0].resolve(folder("/p", ["/p/a.jpg", "/p/b.jpg"], "f2"));
    await vi.advanceTimersByTimeAsync(0);
    expect(main.getState().currentDir).toBe("/q");

    await vi.advanceTimersByTimeAsync(LIVE_REFRESH_MS);
    expect(refresh).toHaveBeenCalledTimes(2);
    progress.getState().beginScan("/q");
    answers[1].resolve(folder("/q", ["/q/x.jpg", "/q/y.jpg"], "g2"));
    await vi.advanceTimersByTimeAsync(0);
    expect(main.getState().paths).toEqual(["/q/x.jpg"]);
    await vi.advanceTimersByTimeAsync(LIVE_REFRESH_MS * 3);
    expect(refresh).toHaveBeenCalledTimes(2);
    stop();
  });
});
