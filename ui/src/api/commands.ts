// One thin function per back-end command: each sends the command's name with its argument
// object (camelCase keys, in a fixed order) and hands back the host's promise unchanged.

import { Channel, invoke } from "@platform";
import type { SortDirection, SortKey } from "../stores/browseSession";
import type { ExifSummary } from "../stores/mainStore";
import type { Develop, NikonDevelop, SidecarRecord, Transform } from "../stores/meta";
import type { ScanStage } from "../stores/progressStore";

export interface ScanProgress {
  stage: ScanStage;
  completed: number;
  total: number | null;
}

export interface FolderListing {
  dir: string;
  parent: string | null;
  subdirs: string[];
  images: string[];
  fingerprint: string;
}

export interface SubfolderEntry {
  path: string;
  name: string;
  hasChildren: boolean;
}

export interface ExifRow {
  label: string;
  value: string;
}

export interface Thumbnail {
  path: string;
  width: number;
  height: number;
}

export interface Histogram {
  r: number[];
  g: number[];
  b: number[];
}

export interface ExportSupport {
  imagePath: string;
  unavailable: Record<string, string>;
}

export type ExportFormat = "jpeg" | "tiff8" | "tiff16" | "webp";

export interface ExportRequest {
  imagePath: string;
  sidecar: SidecarRecord;
  outputDir: string;
  format: ExportFormat;
  quality: number;
  resize: unknown;
  appendIfExists: boolean;
  metadata?: unknown;
}

export interface OverwriteRequest {
  imagePath: string;
  sidecar: SidecarRecord;
}

export interface ModelStatus {
  downloaded: boolean;
  sizeBytes: number;
}

export interface SimilarityOptions {
  algorithm: string;
  hashSize: number;
  threshold: number;
  exifTimeWindowSeconds?: number;
  exifGpsRadiusMeters?: number;
}

export interface BackupEntry {
  path: string;
  name: string;
  timestamp: string;
  fileCount: number;
  sizeBytes: number;
}

export interface CacheStats {
  sizeBytes: number;
  fileCount: number;
}

export interface ExportItem {
  imagePath: string;
  data: SidecarRecord | null;
}

export interface NkscExportFailure {
  imagePath: string;
  message: string;
  sidecarSaved: boolean;
}

export interface NkscExportWarning {
  imagePath: string;
  items: string[];
}

export interface NkscExportReport {
  succeeded: number;
  skipped: string[];
  failures: NkscExportFailure[];
  warnings: NkscExportWarning[];
}

type Callback<T> = ((message: T) => void) | undefined;

function channel<T>(callback: Callback<T>): Channel<T> {
  const ch = new Channel<T>();
  ch.onmessage = callback ?? (() => {});
  return ch;
}

/** The downloadable embedding model. */
export const DOWNLOADABLE_MODEL_ID = "dinov2Small";

/** Export formats in the order the export dialogs offer them. */
export const EXPORT_FORMATS: readonly { format: ExportFormat; label: string }[] = [
  { format: "jpeg", label: "JPEG" },
  { format: "tiff8", label: "TIFF（8bit）" },
  { format: "tiff16", label: "TIFF（16bit）" },
  { format: "webp", label: "WebP" },
];

export function exportExtension(format: ExportFormat): string {
  if (format === "jpeg") return "jpg";
  if (format === "tiff8" || format === "tiff16") return "tif";
  return format;
}

/** A URL under which the page may load a local file through the host's asset scheme. */
export function fileUrl(path: string): string {
  return `asset://localhost/${encodeURIComponent(path)}`;
}

export const pickDirectory = () => invoke<string | null>("pick_directory");
export const findDroppedDirectory = (paths: string[]) => invoke<string | null>("find_dropped_directory", { paths });

/** Always sends both channels; `initialDisplay` asks for the early listing only when its callback was given. */
export const browseDirectory = (
  path: string,
  sortKey: SortKey = "takenAt",
  sortDirection: SortDirection = "asc",
  includeSubfolders = false,
  onProgress?: (progress: ScanProgress) => void,
  onInitial?: (listing: FolderListing) => void,
) =>
  invoke<FolderListing>("browse_directory", {
    path,
    sortKey,
    sortDirection,
    includeSubfolders,
    onProgress: channel(onProgress),
    onInitial: channel(onInitial),
    initialDisplay: onInitial !== undefined,
  });

export const refreshDirectory = (
  path: string,
  sortKey: SortKey,
  sortDirection: SortDirection,
  includeSubfolders: boolean,
  fingerprint: string,
) => invoke<FolderListing | null>("refresh_directory", { path, sortKey, sortDirection, includeSubfolders, fingerprint });

export const listSubdirectories = (path: string) => invoke<SubfolderEntry[]>("list_subdirectories", { path });
export const revealDirectory = (path: string) => invoke<null>("reveal_directory", { path });
export const revealFile = (path: string) => invoke<null>("reveal_file", { path });
export const renameDirectory = (path: string, name: string) => invoke<string>("rename_directory", { path, name });
export const trashDirectory = (path: string) => invoke<null>("trash_directory", { path });

export const loadSidecar = (imagePath: string) => invoke<SidecarRecord | null>("load_sidecar", { imagePath });
export const loadSidecars = (paths: string[]) => invoke<Record<string, SidecarRecord | null>>("load_sidecars", { paths });
export const saveSidecar = (imagePath: string, data: SidecarRecord) => invoke<null>("save_sidecar", { imagePath, data });
export const deleteSidecar = (imagePath: string) => invoke<null>("delete_sidecar", { imagePath });

export const detectHorizon = (imagePath: string) => invoke<number | null>("detect_horizon", { imagePath });
export const decodeRawForDisplay = (imagePath: string, transform: Transform | null = null) =>
  invoke<string>("decode_raw_for_display", { imagePath, transform });
export const getFocusWarnings = (paths: string[], cachedOnly = false) =>
  invoke<Record<string, boolean>>("get_focus_warnings", { paths, cachedOnly });
export const flushFocusCache = () => invoke<null>("flush_focus_cache");
export const computeHistogram = (imagePath: string, sidecar: SidecarRecord | null = null) =>
  invoke<Histogram>("compute_histogram", { imagePath, sidecar });
export const readExif = (imagePath: string) => invoke<ExifRow[]>("read_exif", { imagePath });
export const readExifIndex = (paths: string[]) => invoke<Record<string, ExifSummary>>("read_exif_index", { paths });
export const checkFileExists = (path: string) => invoke<boolean>("check_file_exists", { path });
export const checkExportSupport = (imagePaths: string[]) =>
  invoke<ExportSupport[]>("check_export_support", { imagePaths });

export const exportImage = (request: ExportRequest) =>
  invoke<string>("export_image", {
    imagePath: request.imagePath,
    sidecar: request.sidecar,
    outputDir: request.outputDir,
    format: request.format,
    quality: request.quality,
    resize: request.resize,
    appendIfExists: request.appendIfExists,
    metadata: request.metadata ?? null,
  });

export const overwriteImage = (request: OverwriteRequest) =>
  invoke<null>("overwrite_image", { imagePath: request.imagePath, sidecar: request.sidecar });

export const transferImages = (paths: string[], destination: string, mode: "copy" | "move") =>
  invoke<string[]>("transfer_images", { paths, destination, mode });
export const trashImages = (paths: string[]) => invoke<null>("trash_images", { paths });

export const getAiModelStatus = (model: string) => invoke<ModelStatus>("get_ai_model_status", { model });
export const downloadAiModel = (model: string, onProgress?: (percent: number) => void) =>
  invoke<null>("download_ai_model", { model, onProgress: channel(onProgress) });
export const cancelAiModelDownload = () => invoke<null>("cancel_ai_model_download");

export const beginSimilarGrouping = () => invoke<number>("begin_similar_grouping");
export const cancelSimilarGrouping = (jobId: number) => invoke<null>("cancel_similar_grouping", { jobId });
export const groupSimilarImages = (
  paths: string[],
  options: SimilarityOptions,
  onProgress: ((percent: number) => void) | undefined,
  jobId: number,
) => invoke<string[][] | null>("group_similar_images", { paths, options, jobId, onProgress: channel(onProgress) });

export const createBackup = (folder: string) => invoke<string>("create_backup", { folder });
export const listBackups = (folder: string) => invoke<BackupEntry[]>("list_backups", { folder });
export const restoreBackup = (folder: string, backupPath: string) =>
  invoke<null>("restore_backup", { folder, backupPath });
export const deleteBackup = (backupPath: string) => invoke<null>("delete_backup", { backupPath });

export const updateMenuLanguage = (language: string) => invoke<null>("update_menu_language", { language });

export const setCacheConfig = (maxSizeMb: number, maxAgeDays: number) =>
  invoke<null>("set_cache_config", { maxSizeMb, maxAgeDays });
export const getCacheStats = () => invoke<CacheStats>("get_cache_stats");
export const clearCache = () => invoke<null>("clear_cache");
export const getCacheLocation = () => invoke<Record<string, unknown>>("get_cache_location");
export const setCacheLocation = (directory: string | null) =>
  invoke<Record<string, unknown>>("set_cache_location", { directory });

export const bringContactSheetToFront = () => invoke<boolean>("bring_contact_sheet_to_front");

export const loadSimilarGroups = (folder: string, includeSubfolders: boolean, fingerprint: string) =>
  invoke<string[][] | null>("load_similar_groups", { folder, includeSubfolders, fingerprint });
export const saveSimilarGroups = (folder: string, includeSubfolders: boolean, fingerprint: string, groups: string[][]) =>
  invoke<null>("save_similar_groups", { folder, includeSubfolders, fingerprint, groups });

export const exportXmp = (items: ExportItem[], outputDir: string) => invoke<number>("export_xmp", { items, outputDir });
export const exportNksc = (items: ExportItem[]) => invoke<NkscExportReport>("export_nksc", { items });

export const getNikonInfo = (imagePath: string) => invoke<Record<string, unknown>>("get_nikon_info", { imagePath });
export const developNikonPreview = (
  imagePath: string,
  settings: NikonDevelop,
  transform: Transform | null = null,
  fullResolution = false,
) => invoke<string>("develop_nikon_preview", { imagePath, settings, transform, fullResolution });

export const tryBeginPreparation = () => invoke<string[]>("try_begin_preparation");
export const sealPreparation = (windows: string[]) => invoke<null>("seal_preparation", { windows });
export const cancelPreparation = () => invoke<null>("cancel_preparation");
export const beginUpdateJob = () => invoke<number>("begin_update_job");
export const endUpdateJob = (id: number) => invoke<null>("end_update_job", { id });

export const developGenericPreview = (imagePath: string, develop: Develop, transform: Transform | null = null) =>
  invoke<string>("develop_generic_preview", { imagePath, develop, transform });

/** Only the thumbnail request queue calls this, so that few requests are in flight. */
export const getThumbnail = (imagePath: string, regenerate: boolean) =>
  invoke<Thumbnail>("get_thumbnail", { imagePath, regenerate });

/** The viewer's screen-sized stand-in of at most `size` pixels on its long side, with the photo's own size. */
export const getScreenPreview = (imagePath: string, size: number) =>
  invoke<Thumbnail>("get_thumbnail", { imagePath, regenerate: false, size });

/** Runs `action` inside an update job, so that no update is prepared while it runs. */
export async function withUpdateJob<T>(action: () => Promise<T>): Promise<T> {
  const id = await beginUpdateJob();
  try {
    return await action();
  } finally {
    // The caller gets the action's own outcome; a failure to end the job is only reported.
    await endUpdateJob(id).catch((error: unknown) => console.error("end_update_job failed", error));
  }
}
