import { beforeEach, describe, expect, it, vi } from "vitest";
import { createMainStore } from "../../stores/mainStore";
import { createProgressStore } from "../../stores/progressStore";
import { createGroupingRun, INITIAL_CONDITIONS, type GroupingDeps } from "./groupingRun";
import { defaultSimilaritySettings } from "./similaritySettings";
import { deferred } from "../../test/support";

const listing = (fingerprint = "fp1", dir = "/photos") => ({
  dir,
  parent: "/",
  subdirs: [],
  paths: ["/photos/a.jpg", "/photos/b.jpg", "/photos/c.jpg"],
  fingerprint,
});

function setup(overrides: Partial<GroupingDeps> = {}) {
  const main = createMainStore();
  main.getState().setBrowse(listing());
  const progress = createProgressStore();
  const deps: GroupingDeps = {
    main,
    progress,
    loadSettings: defaultSimilaritySettings,
    beginUpdateJob: vi.fn(async () => 41),
    endUpdateJob: vi.fn(async () => null),
    getAiModelStatus: vi.fn(async () => ({ downloaded: true, sizeBytes: 0 })),
    downloadAiModel: vi.fn(async () => null),
    cancelAiModelDownload: vi.fn(async () => null),
    beginSimilarGrouping: vi.fn(async () => 7),
    cancelSimilarGrouping: vi.fn(async () => null),
    groupSimilarImages: vi.fn(async () => [["/photos/a.jpg", "/photos/c.jpg"]]),
    saveSimilarGroups: vi.fn(async () => null),
    confirmModelDownload: vi.fn(async () => true),
    ...overrides,
  };
  const run = createGroupingRun(deps);
  return { main, progress, deps, run };
}

beforeEach(() => localStorage.clear());

describe("grouping run", () => {
  it("groups, stores and applies the groups inside an update job", async () => {
    const { main, progress, deps, run } = setup();
    await run.start("standard", INITIAL_CONDITIONS);
    expect(deps.groupSimilarImages).toHaveBeenCalledWith(
      ["/photos/a.jpg", "/photos/b.jpg", "/photos/c.jpg"],
      { algorithm: "dHash", hashSize: 8, threshold: 14, exifTimeWindowSeconds: 15 },
      expect.any(Function),
      7,
    );
    expect(deps.saveSimilarGroups).toHaveBeenCalledWith("/photos", false, "fp1", [["/photos/a.jpg", "/photos/c.jpg"]]);
    expect(main.getState().paths).toEqual(["/photos/a.jpg", "/photos/c.jpg", "/photos/b.jpg"]);
    expect(run.state.getState().message).toEqual({ key: "top.groupMatched", params: { count: 1 } });
    expect(deps.endUpdateJob).toHaveBeenCalledWith(41);
    expect(progress.getState().grouping).toBe(false);
  });

  it("answers a cancel while grouping with the cancelled message and stores nothing", async () => {
    const answer = deferred<string[][] | null>();
    const { main, progress, deps, run } = setup({ groupSimilarImages: vi.fn(() => answer.promise) });
    const running = run.start("standard", INITIAL_CONDITIONS);
    await vi.waitFor(() => expect(deps.groupSimilarImages).toHaveBeenCalled());
    expect(progress.getState().grouping).toBe(true);
    await run.cancel();
    expect(deps.cancelSimilarGrouping).toHaveBeenCalledWith(7);
    expect(run.state.getState().cancelling).toBe(true);
    answer.resolve(null);
    await running;
    expect(run.state.getState()).toEqual({ message: { key: "top.groupCancelled" }, error: null, cancelling: false });
    expect(deps.saveSimilarGroups).not.toHaveBeenCalled();
    expect(main.getState().similarGroupByPath.size).toBe(0);
    expect(deps.endUpdateJob).toHaveBeenCalledWith(41);
  });

  it("cancels a job at once when the cancel came before its id", async () => {
    const job = deferred<number>();
    const { deps, run } = setup({ beginSimilarGrouping: vi.fn(() => job.promise), groupSimilarImages: vi.fn(async () => null) });
    const running = run.start("standard", INITIAL_CONDITIONS);
    await vi.waitFor(() => expect(deps.beginSimilarGrouping).toHaveBeenCalled());
    await run.cancel();
    expect(deps.cancelSimilarGrouping).not.toHaveBeenCalled();
    job.resolve(9);
    await running;
    expect(deps.cancelSimilarGrouping).toHaveBeenCalledWith(9);
    expect(run.state.getState().message).toEqual({ key: "top.groupCancelled" });
  });

  it("discards the groups when the folder changed meanwhile", async () => {
    const answer = deferred<string[][] | null>();
    const { main, deps, run } = setup({ groupSimilarImages: vi.fn(() => answer.promise) });
    const running = run.start("standard", INITIAL_CONDITIONS);
    await vi.waitFor(() => expect(deps.groupSimilarImages).toHaveBeenCalled());
    main.getState().setBrowse(listing("fp9", "/other"));
    answer.resolve([["/photos/a.jpg", "/photos/b.jpg"]]);
    await running;
    expect(run.state.getState().message).toEqual({ key: "top.groupDiscarded" });
    expect(deps.saveSimilarGroups).not.toHaveBeenCalled();
    expect(main.getState().similarGroupByPath.size).toBe(0);
  });

  it("reduces groups to the listing and reports none found", async () => {
    const { main, deps, run } = setup({
      groupSimilarImages: vi.fn(async () => [["/photos/a.jpg", "/gone.jpg"], ["/x.jpg", "/y.jpg"]]),
    });
    await run.start("exact", { ...INITIAL_CONDITIONS, timeOn: false });
    expect(vi.mocked(deps.groupSimilarImages).mock.calls[0][1]).toEqual({ algorithm: "exact", hashSize: 8, threshold: 0 });
    expect(deps.saveSimilarGroups).toHaveBeenCalledWith("/photos", false, "fp1", []);
    expect(run.state.getState().message).toEqual({ key: "top.groupNoMatch" });
    expect(main.getState().similarGroupByPath.size).toBe(0);
  });

  it("asks before downloading the model and stops on no", async () => {
    const { deps, run } = setup({
      getAiModelStatus: vi.fn(async () => ({ downloaded: false, sizeBytes: 90 * 1024 * 1024 })),
      confirmModelDownload: vi.fn(async () => false),
    });
    await run.start("high", INITIAL_CONDITIONS);
    expect(deps.getAiModelStatus).toHaveBeenCalledWith("dinov2Small");
    expect(deps.confirmModelDownload).toHaveBeenCalledWith(90);
    expect(deps.beginSimilarGrouping).not.toHaveBeenCalled();
    expect(run.state.getState().message).toEqual({ key: "top.groupCancelled" });
    expect(deps.endUpdateJob).toHaveBeenCalledWith(41);
  });

  it("cancels a model download and ends without a job", async () => {
    const download = deferred<null>();
    const { progress, deps, run } = setup({
      getAiModelStatus: vi.fn(async () => ({ downloaded: false, sizeBytes: 1 })),
      downloadAiModel: vi.fn((_model: string, onProgress?: (p: number) => void) => {
        onProgress?.(30);
        return download.promise;
      }),
    });
    const running = run.start("high", INITIAL_CONDITIONS);
    await vi.waitFor(() => expect(progress.getState().modelDownloadPercent).toBe(30));
    await run.cancel();
    expect(deps.cancelAiModelDownload).toHaveBeenCalled();
    download.reject("ダウンロードをキャンセルしました");
    await running;
    expect(run.state.getState()).toEqual({ message: { key: "top.groupCancelled" }, error: null, cancelling: false });
    expect(progress.getState().modelDownloadPercent).toBeNull();
    expect(deps.beginSimilarGrouping).not.toHaveBeenCalled();
  });

  it("shows a failure as the grouping error and still ends the update job", async () => {
    const { progress, deps, run } = setup({
      groupSimilarImages: vi.fn(async () => {
        throw "画像のハッシュ計算に失敗しました";
      }),
    });
    await run.start("standard", INITIAL_CONDITIONS);
    expect(run.state.getState().error).toBe("画像のハッシュ計算に失敗しました");
    expect(deps.endUpdateJob).toHaveBeenCalledWith(41);
    expect(progress.getState().grouping).toBe(false);
  });

  it("stops before anything when the update job is refused", async () => {
    const { deps, run } = setup({
      beginUpdateJob: vi.fn(async () => {
        throw "更新準備中のため操作できません";
      }),
    });
    await run.start("standard", INITIAL_CONDITIONS);
    expect(run.state.getState().error).toBe("更新準備中のため操作できません");
    expect(deps.beginSimilarGrouping).not.toHaveBeenCalled();
    expect(deps.endUpdateJob).not.toHaveBeenCalled();
  });

  it("clears shown groups by storing an empty list and listing the folder again", async () => {
    const browseAgain = vi.fn(async () => {});
    const { main, deps, run } = setup({ browseAgain });
    main.getState().applySimilarGroups([["/photos/a.jpg", "/photos/c.jpg"]]);
    await run.changeMode();
    expect(deps.saveSimilarGroups).toHaveBeenCalledWith("/photos", false, "fp1", []);
    expect(main.getState().similarGroupByPath.size).toBe(0);
    expect(browseAgain).toHaveBeenCalledWith("/photos");
  });
});
