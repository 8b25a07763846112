// The marking operations: one mark applied to the edit targets of an image, records that are
// not loaded yet read first, the whole change one undo step. Calls run one after the other.

import { message } from "@platform";
import type { StoreApi } from "zustand/vanilla";
import { loadSidecar } from "../../api/commands";
import { editTargets, mainStore, metaOf, type MainStore } from "../../stores/mainStore";
import { normalizeMeta, type ImageMeta, type SelectionStatus } from "../../stores/meta";
import { errorText } from "../../lib/errorText";

export type MarkPatch =
  | { rating: number }
  | { label: string | null }
  | { selectionStatus: SelectionStatus };

export const LOAD_GROUP_SIZE = 4;

export interface MarkingDeps {
  store?: StoreApi<MainStore>;
  load?: (path: string) => Promise<unknown>;
  report?: (text: string) => Promise<void>;
}

/** The value shared by all targets, or undefined when they differ. */
export function commonValue<K extends "rating" | "label" | "selectionStatus">(
  s: Pick<MainStore, "metaByPath">,
  targets: readonly string[],
  key: K,
): ImageMeta[K] | undefined {
  if (targets.length === 0) return undefined;
  const first = metaOf(s, targets[0])[key];
  return targets.every((path) => metaOf(s, path)[key] === first) ? first : undefined;
}

export function createMarking(deps: MarkingDeps = {}) {
  const store = deps.store ?? mainStore;
  const load = deps.load ?? loadSidecar;
  const report = deps.report ?? ((text: string) => message(text, { kind: "error" }));
  let chain: Promise<unknown> = Promise.resolve();

  const markImages = (path: string, patch: MarkPatch, targets?: readonly string[]): Promise<number> => {
    const start = store.getState();
    const list = targets ? [...targets] : editTargets(start, path);
    const listing = start.paths;
    const dir = start.currentDir;
    const fingerprint = start.browseFingerprint;
    const valid = () => {
      const s = store.getState();
      if (s.paths !== listing || s.currentDir !== dir || s.browseFingerprint !== fingerprint) return false;
      const listed = new Set(s.paths);
      return list.every((p) => listed.has(p));
    };

    const work = async (): Promise<number> => {
      if (list.length === 0 || !valid()) return 0;
      const missing = list.filter((p) => !store.getState().metaByPath.has(p));
      for (let i = 0; i < missing.length; i += LOAD_GROUP_SIZE) {
        const group = missing.slice(i, i + LOAD_GROUP_SIZE);
        const records = await Promise.all(group.map(async (p) => [p, normalizeMeta(await load(p))] as const));
        if (!valid()) return 0;
        store.getState().hydrateMetaBatch(new Map(records));
      }
      if (!valid()) return 0;
      const s = store.getState();
      const changed = new Map<string, ImageMeta>();
      for (const target of list) {
        const current = metaOf(s, target);
        const next = { ...current, ...patch } as ImageMeta;
        if (next.rating !== current.rating || next.label !== current.label || next.selectionStatus !== current.selectionStatus)
          changed.set(target, next);
      }
      if (changed.size > 0) s.applyBatchMeta(changed);
      return list.length;
    };

    const run = chain.then(work).catch(async (error: unknown) => {
      try {
        await report(errorText(error));
      } catch (reportError) {
        console.error("metadata edit failed", error, reportError);
      }
      return 0;
    });
    chain = run;
    return run;
  };

  return {
    markImages,
    markRating: (path: string, rating: number) => markImages(path, { rating }),
    markLabel: (path: string, label: string | null) => markImages(path, { label }),
    markSelectionStatus: (path: string, selectionStatus: SelectionStatus) => markImages(path, { selectionStatus }),
  };
}

export type Marking = ReturnType<typeof createMarking>;

/** This window's marking chain. */
export const marking: Marking = createMarking();
export const { markImages, markRating, markLabel, markSelectionStatus } = marking;
