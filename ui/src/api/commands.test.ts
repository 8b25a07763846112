import { beforeEach, describe, expect, it, vi } from "vitest";
import { Channel, mockHost } from "../platform/mock";
import { emptyMeta, toSidecarRecord } from "../stores/meta";
import * as api from "./commands";

const record = toSidecarRecord(emptyMeta());
const transform = emptyMeta().transform;
const nikon = { exposure: 0, whiteBalance: 1, pictureControl: 1, noiseReduction: 1, activeDLighting: 1 };

/** The argument object of the one command a call sent, with channels shown as "channel". */
function sent(call: () => unknown): [string, Record<string, unknown>] {
  mockHost.reset();
  mockHost.onInvoke(() => null);
  void call();
  expect(mockHost.calls).toHaveLength(1);
  const { command, args } = mockHost.calls[0];
  const shown = Object.fromEntries(Object.entries(args).map(([k, v]) => [k, v instanceof Channel ? "channel" : v]));
  return [command, shown];
}

describe("command wrappers", () => {
  it.each<[string, () => unknown, string, Record<string, unknown>]>([
    ["pick", () => api.pickDirectory(), "pick_directory", {}],
    ["drop", () => api.findDroppedDirectory(["/a"]), "find_dropped_directory", { paths: ["/a"] }],
    ["refresh", () => api.refreshDirectory("/p", "fileName", "desc", true, "f"), "refresh_directory",
      { path: "/p", sortKey: "fileName", sortDirection: "desc", includeSubfolders: true, fingerprint: "f" }],
    ["subfolders", () => api.listSubdirectories("/p"), "list_subdirectories", { path: "/p" }],
    ["reveal dir", () => api.revealDirectory("/p"), "reveal_directory", { path: "/p" }],
    ["reveal file", () => api.revealFile("/p/a"), "reveal_file", { path: "/p/a" }],
    ["rename", () => api.renameDirectory("/p", "q"), "rename_directory", { path: "/p", name: "q" }],
    ["trash dir", () => api.trashDirectory("/p"), "trash_directory", { path: "/p" }],
    ["load", () => api.loadSidecar("/a"), "load_sidecar", { imagePath: "/a" }],
    ["load many", () => api.loadSidecars(["/a"]), "load_sidecars", { paths: ["/a"] }],
    ["save", () => api.saveSidecar("/a", record), "save_sidecar", { imagePath: "/a", data: record }],
    ["delete", () => api.deleteSidecar("/a"), "delete_sidecar", { imagePath: "/a" }],
    ["horizon", () => api.detectHorizon("/a"), "detect_horizon", { imagePath: "/a" }],
    ["raw display", () => api.decodeRawForDisplay("/a.nef"), "decode_raw_for_display", { imagePath: "/a.nef", transform: null }],
    ["raw display with transform", () => api.decodeRawForDisplay("/a.nef", transform), "decode_raw_for_display",
      { imagePath: "/a.nef", transform }],
    ["focus", () => api.getFocusWarnings(["/a"]), "get_focus_warnings", { paths: ["/a"], cachedOnly: false }],
    ["focus cached", () => api.getFocusWarnings(["/a"], true), "get_focus_warnings", { paths: ["/a"], cachedOnly: true }],
    ["flush focus", () => api.flushFocusCache(), "flush_focus_cache", {}],
    ["histogram", () => api.computeHistogram("/a"), "compute_histogram", { imagePath: "/a", sidecar: null }],
    ["exif", () => api.readExif("/a"), "read_exif", { imagePath: "/a" }],
    ["exif index", () => api.readExifIndex(["/a"]), "read_exif_index", { paths: ["/a"] }],
    ["exists", () => api.checkFileExists("/a"), "check_file_exists", { path: "/a" }],
    ["export support", () => api.checkExportSupport(["/a"]), "check_export_support", { imagePaths: ["/a"] }],
    ["export", () => api.exportImage({ imagePath: "/a", sidecar: record, outputDir: "/o", format: "webp", quality: 90,
      resize: null, appendIfExists: true }), "export_image",
      { imagePath: "/a", sidecar: record, outputDir: "/o", format: "webp", quality: 90, resize: null, appendIfExists: true, metadata: null }],
    ["overwrite", () => api.overwriteImage({ imagePath: "/a", sidecar: record }), "overwrite_image", { imagePath: "/a", sidecar: record }],
    ["transfer", () => api.transferImages(["/a"], "/d", "move"), "transfer_images", { paths: ["/a"], destination: "/d", mode: "move" }],
    ["trash images", () => api.trashImages(["/a"]), "trash_images", { paths: ["/a"] }],
    ["model status", () => api.getAiModelStatus(api.DOWNLOADABLE_MODEL_ID), "get_ai_model_status", { model: "dinov2Small" }],
    ["model download", () => api.downloadAiModel("dinov2Small"), "download_ai_model", { model: "dinov2Small", onProgress: "channel" }],
    ["model cancel", () => api.cancelAiModelDownload(), "cancel_ai_model_download", {}],
    ["begin grouping", () => api.beginSimilarGrouping(), "begin_similar_grouping", {}],
    ["cancel grouping", () => api.cancelSimilarGrouping(4), "cancel_similar_grouping", { jobId: 4 }],
    ["group", () => api.groupSimilarImages(["/a"], { algorithm: "dHash", hashSize: 8, threshold: 14 }, undefined, 7),
      "group_similar_images", { paths: ["/a"], options: { algorithm: "dHash", hashSize: 8, threshold: 14 }, jobId: 7, onProgress: "channel" }],
    ["backup", () => api.createBackup("/p"), "create_backup", { folder: "/p" }],
    ["backups", () => api.listBackups("/p"), "list_backups", { folder: "/p" }],
    ["restore", () => api.restoreBackup("/p", "/b"), "restore_backup", { folder: "/p", backupPath: "/b" }],
    ["delete backup", () => api.deleteBackup("/b"), "delete_backup", { backupPath: "/b" }],
    ["menu", () => api.updateMenuLanguage("en"), "update_menu_language", { language: "en" }],
    ["cache config", () => api.setCacheConfig(1, 2), "set_cache_config", { maxSizeMb: 1, maxAgeDays: 2 }],
    ["cache stats", () => api.getCacheStats(), "get_cache_stats", {}],
    ["clear cache", () => api.clearCache(), "clear_cache", {}],
    ["cache location", () => api.getCacheLocation(), "get_cache_location", {}],
    ["set cache location", () => api.setCacheLocation("/c"), "set_cache_location", { directory: "/c" }],
    ["contact sheet", () => api.bringContactSheetToFront(), "bring_contact_sheet_to_front", {}],
    ["load groups", () => api.loadSimilarGroups("/p", false, "f"), "load_similar_groups", { folder: "/p", includeSubfolders: false, fingerprint: "f" }],
    ["save groups", () => api.saveSimilarGroups("/p", true, "f", [["/a", "/b"]]), "save_similar_groups",
      { folder: "/p", includeSubfolders: true, fingerprint: "f", groups: [["/a", "/b"]] }],
    ["xmp", () => api.exportXmp([{ imagePath: "/a", data: null }], "/o"), "export_xmp", { items: [{ imagePath: "/a", data: null }], outputDir: "/o" }],
    ["nksc", () => api.exportNksc([{ imagePath: "/a.nef", data: record }]), "export_nksc", { items: [{ imagePath: "/a.nef", data: record }] }],
    ["nikon info", () => api.getNikonInfo("/a.nef"), "get_nikon_info", { imagePath: "/a.nef" }],
    ["nikon preview", () => api.developNikonPreview("/a.nef", nikon), "develop_nikon_preview",
      { imagePath: "/a.nef", settings: nikon, transform: null, fullResolution: false }],
    ["begin job", () => api.beginUpdateJob(), "begin_update_job", {}],
    ["end job", () => api.endUpdateJob(3), "end_update_job", { id: 3 }],
    ["generic preview", () => api.developGenericPreview("/a.cr3", record.develop), "develop_generic_preview",
      { imagePath: "/a.cr3", develop: record.develop, transform: null }],
    ["thumbnail", () => api.getThumbnail("/a", true), "get_thumbnail", { imagePath: "/a", regenerate: true }],
  ])("%s", (_, call, command, args) => {
    const [sentCommand, sentArgs] = sent(call);
    expect(sentCommand).toBe(command);
    expect(sentArgs).toEqual(args);
    expect(Object.keys(sentArgs)).toEqual(Object.keys(args));
  });

  it("sends browse_directory with both channels, the defaults and initialDisplay", () => {
    expect(sent(() => api.browseDirectory("/p"))).toEqual([
      "browse_directory",
      { path: "/p", sortKey: "takenAt", sortDirection: "asc", includeSubfolders: false, onProgress: "channel",
        onInitial: "channel", initialDisplay: false },
    ]);
    const progress = vi.fn();
    const initial = vi.fn();
    expect(sent(() => api.browseDirectory("/p", "fileName", "desc", true, progress, initial))[1]).toMatchObject({
      sortKey: "fileName", sortDirection: "desc", includeSubfolders: true, initialDisplay: true,
    });
    const { onProgress, onInitial } = mockHost.calls[0].args as { onProgress: Channel<unknown>; onInitial: Channel<unknown> };
    onProgress.onmessage({ stage: "scan", completed: 1, total: null });
    onInitial.onmessage({ dir: "/p" });
    expect(progress).toHaveBeenCalledWith({ stage: "scan", completed: 1, total: null });
    expect(initial).toHaveBeenCalledWith({ dir: "/p" });
  });

  it("passes a command failure through unchanged", async () => {
    mockHost.reset();
    mockHost.onInvoke(() => {
      throw "image not found: /a";
    });
    await expect(api.loadSidecar("/a")).rejects.toBe("image not found: /a");
  });
});

describe("withUpdateJob", () => {
  beforeEach(() => mockHost.reset());

  it("ends the job after the action, also when the action fails", async () => {
    mockHost.onInvoke((command) => (command === "begin_update_job" ? 9 : null));
    await expect(api.withUpdateJob(async () => "done")).resolves.toBe("done");
    await expect(
      api.withUpdateJob(async () => {
        throw "copy failed";
      }),
    ).rejects.toBe("copy failed");
    expect(mockHost.calls.map((c) => [c.command, c.args])).toEqual([
      ["begin_update_job", {}], ["end_update_job", { id: 9 }], ["begin_update_job", {}], ["end_update_job", { id: 9 }],
    ]);
  });

  it("does not run the action when no job can begin", async () => {
    mockHost.onInvoke(() => {
      throw "更新準備中のため操作できません";
    });
    const action = vi.fn(async () => 1);
    await expect(api.withUpdateJob(action)).rejects.toBe("更新準備中のため操作できません");
    expect(action).not.toHaveBeenCalled();
  });
});

describe("helpers", () => {
  it("turns a local path into an asset URL", () => {
    expect(api.fileUrl("/home/u/写真 1/a#b.jpg")).toBe(
      "asset://localhost/%2Fhome%2Fu%2F%E5%86%99%E7%9C%9F%201%2Fa%23b.jpg",
    );
  });

  it("offers the export formats in order with their extensions", () => {
    expect(api.EXPORT_FORMATS.map(({ format, label }) => [format, label, api.exportExtension(format)])).toEqual([
      ["jpeg", "JPEG", "jpg"],
      ["tiff8", "TIFF（8bit）", "tif"],
      ["tiff16", "TIFF（16bit）", "tif"],
      ["webp", "WebP", "webp"],
    ]);
  });
});
