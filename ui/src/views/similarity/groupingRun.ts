// One top bar's similar-photo grouping: the run (model check and download, update job,
// grouping job, storing and applying the groups), its cancellation and the clearing of
// shown groups. Kept apart from the component so that every path can be driven in tests.

import { createStore, type StoreApi } from "zustand/vanilla";
import type { ModelStatus, SimilarityOptions } from "../../api/commands";
import type { TextKey, TextParams } from "../../i18n/language";
import type { MainStore } from "../../stores/mainStore";
import type { ProgressStore } from "../../stores/progressStore";
import { modeSettings, type ModeSettings, type SimilarityMode, type SimilaritySettings } from "./similaritySettings";
import { errorText } from "../../lib/errorText";

export const EMBEDDING_MODEL_ID = "dinov2Small";
const U32_MAX = 4294967295;

export interface GroupingConditions {
  timeOn: boolean;
  minutes: number;
  seconds: number;
  locationOn: boolean;
  metres: number;
}

export const INITIAL_CONDITIONS: GroupingConditions = {
  timeOn: true,
  minutes: 0,
  seconds: 15,
  locationOn: false,
  metres: 500,
};

/** A field's text as a whole number; text that is not a number gives `fallback`. */
function wholeNumber(text: string, fallback: number): number {
  const n = Math.floor(Number(text.trim() === "" ? Number.NaN : text));
  return Number.isFinite(n) ? n : fallback;
}
export const minutesFromInput = (text: string) => Math.max(0, wholeNumber(text, 0));
export const secondsFromInput = (text: string) => Math.min(59, Math.max(0, wholeNumber(text, 0)));
export const metresFromInput = (text: string) => Math.max(1, wholeNumber(text, 1));

/** The grouping options: the mode's settings plus the conditions that are on. */
export function groupingOptions(settings: ModeSettings, conditions: GroupingConditions): SimilarityOptions {
  const options: SimilarityOptions = {
    algorithm: settings.algorithm,
    hashSize: settings.hashSize,
    threshold: settings.threshold,
  };
  if (conditions.timeOn) options.exifTimeWindowSeconds = Math.min(U32_MAX, conditions.minutes * 60 + conditions.seconds);
  if (conditions.locationOn) options.exifGpsRadiusMeters = Math.min(U32_MAX, conditions.metres);
  return options;
}

export interface GroupingMessage {
  key: TextKey;
  params?: TextParams;
}

export interface GroupingRunState {
  message: GroupingMessage | null;
  error: string | null;
  cancelling: boolean;
}

export interface GroupingDeps {
  main: StoreApi<MainStore>;
  progress: StoreApi<ProgressStore>;
  loadSettings: () => SimilaritySettings;
  beginUpdateJob: () => Promise<number>;
  endUpdateJob: (id: number) => Promise<unknown>;
  getAiModelStatus: (model: string) => Promise<ModelStatus>;
  downloadAiModel: (model: string, onProgress?: (percent: number) => void) => Promise<unknown>;
  cancelAiModelDownload: () => Promise<unknown>;
  beginSimilarGrouping: () => Promise<number>;
  cancelSimilarGrouping: (jobId: number) => Promise<unknown>;
  groupSimilarImages: (
    paths: string[],
    options: SimilarityOptions,
    onProgress: ((percent: number) => void) | undefined,
    jobId: number,
  ) => Promise<string[][] | null>;
  saveSimilarGroups: (folder: string, includeSubfolders: boolean, fingerprint: string, groups: string[][]) => Promise<unknown>;
  /** Asks whether to download the model of about `sizeMb` MB. */
  confirmModelDownload: (sizeMb: number) => Promise<boolean>;
  /** Lists the folder again after the groups were cleared (main window only). */
  browseAgain?: (dir: string) => Promise<void>;
}

export interface GroupingRun {
  state: StoreApi<GroupingRunState>;
  start(mode: SimilarityMode, conditions: GroupingConditions): Promise<void>;
  cancel(): Promise<void>;
  clearGroups(): Promise<void>;
  /** A new mode: message and error go, and shown groups are cleared. */
  changeMode(): Promise<void>;
}

interface ActiveRun {
  cancelRequested: boolean;
  modelDownloading: boolean;
  jobId: number | null;
}

export function createGroupingRun(deps: GroupingDeps): GroupingRun {
  const { main, progress } = deps;
  const state = createStore<GroupingRunState>()(() => ({ message: null, error: null, cancelling: false }));
  let active: ActiveRun | null = null;

  const show = (key: TextKey, params?: TextParams) => state.setState({ message: { key, params } });
  const listingIdentity = () => {
    const s = main.getState();
    return `${s.currentDir}\u0000${s.includeSubfolders}\u0000${s.browseFingerprint}`;
  };

  async function start(mode: SimilarityMode, conditions: GroupingConditions): Promise<void> {
    const s = main.getState();
    if (s.paths.length < 2 || progress.getState().grouping) return;
    const run: ActiveRun = { cancelRequested: false, modelDownloading: false, jobId: null };
    active = run;
    state.setState({ message: null, error: null, cancelling: false });
    progress.getState().setGrouping(true);
    const folder = s.currentDir;
    const includeSubfolders = s.includeSubfolders;
    const fingerprint = s.browseFingerprint;
    const identity = listingIdentity();
    const listing = [...s.paths];
    let updateJob: number | null = null;
    try {
      updateJob = await deps.beginUpdateJob();
      if (folder === null) return;
      const settings = modeSettings(deps.loadSettings(), mode);

      if (settings.algorithm === "dinoV2SmallCosine") {
        const status = await deps.getAiModelStatus(EMBEDDING_MODEL_ID);
        if (!status.downloaded) {
          if (!(await deps.confirmModelDownload(Math.round(status.sizeBytes / 1024 / 1024)))) {
            show("top.groupCancelled");
            return;
          }
          run.modelDownloading = true;
          progress.getState().setModelDownloadPercent(0);
          let failure: { error: unknown } | null = null;
          try {
            await deps.downloadAiModel(EMBEDDING_MODEL_ID, (percent) => progress.getState().setModelDownloadPercent(percent));
          } catch (error) {
            failure = { error };
          } finally {
            run.modelDownloading = false;
            progress.getState().setModelDownloadPercent(null);
          }
          if (failure && !run.cancelRequested) throw failure.error;
          if (run.cancelRequested) {
            show("top.groupCancelled");
            return;
          }
        }
      }

      const jobId = await deps.beginSimilarGrouping();
      run.jobId = jobId;
      if (run.cancelRequested) {
        deps.cancelSimilarGrouping(jobId).catch((error: unknown) => {
          if (active === run && run.jobId === jobId) state.setState({ error: errorText(error) });
        });
      }
      const groups = await deps.groupSimilarImages(
        listing,
        groupingOptions(settings, conditions),
        (percent) => progress.getState().setGroupingPercent(percent),
        jobId,
      );
      if (run.cancelRequested || groups === null) {
        show("top.groupCancelled");
        return;
      }
      if (listingIdentity() !== identity) {
        show("top.groupDiscarded");
        return;
      }
      const listed = new Set(main.getState().paths);
      const kept = groups.map((group) => group.filter((path) => listed.has(path))).filter((group) => group.length >= 2);
      await deps.saveSimilarGroups(folder, includeSubfolders, fingerprint, kept);
      if (listingIdentity() !== identity) return;
      main.getState().applySimilarGroups(kept);
      if (kept.length === 0) show("top.groupNoMatch");
      else show("top.groupMatched", { count: kept.length });
    } catch (error) {
      state.setState({ error: errorText(error) });
    } finally {
      if (updateJob !== null) {
        await deps.endUpdateJob(updateJob).catch((error: unknown) => console.error("end_update_job failed", error));
      }
      if (active === run) active = null;
      run.jobId = null;
      state.setState({ cancelling: false });
      progress.getState().setGrouping(false);
    }
  }

  async function cancel(): Promise<void> {
    const run = active;
    if (!run || run.cancelRequested) return;
    run.cancelRequested = true;
    state.setState({ cancelling: true });
    if (run.modelDownloading) {
      deps.cancelAiModelDownload().catch((error: unknown) => console.error("cancel_ai_model_download failed", error));
    }
    const jobId = run.jobId;
    if (jobId === null) return;
    try {
      await deps.cancelSimilarGrouping(jobId);
    } catch (error) {
      if (active === run && run.jobId === jobId) state.setState({ error: errorText(error), cancelling: false });
    }
  }

  async function clearGroups(): Promise<void> {
    const s = main.getState();
    try {
      if (s.currentDir !== null) {
        const identity = listingIdentity();
        await deps.saveSimilarGroups(s.currentDir, s.includeSubfolders, s.browseFingerprint, []);
        if (listingIdentity() !== identity) return;
      }
      main.getState().clearSimilarGroups();
      if (s.currentDir !== null && deps.browseAgain) await deps.browseAgain(s.currentDir);
    } catch (error) {
      state.setState({ error: errorText(error) });
    }
  }

  async function changeMode(): Promise<void> {
    state.setState({ message: null, error: null });
    if (main.getState().similarGroupByPath.size > 0) await clearGroups();
  }

  return { state, start, cancel, clearGroups, changeMode };
}
