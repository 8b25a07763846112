// Thumbnails of developed RAW previews, made when the user turns the setting on: after the
// viewer shows a developed RAW file, its preview is scaled down in a worker, but only after
// a second without input, and the next input stops a running job.

import { useSyncExternalStore } from "react";
import { readStored, writeStored } from "../../lib/storage";
import type { Develop } from "../../stores/meta";
import { makeRawThumbnail, offscreenSupported, type DecodedImage, type ThumbnailSurface } from "./rawThumbnailCore";

export const EDITED_THUMBNAILS_KEY = "quorvel:raw-edited-thumbnails";
export const EDITED_THUMBNAIL_LIMIT = 32;
export const EDITED_THUMBNAIL_IDLE_MS = 1000;

const INPUT_EVENTS = ["pointerdown", "pointermove", "keydown", "wheel", "input"] as const;

/** One running thumbnail job; `terminate` stops it without an answer. */
export interface ThumbnailJob {
  terminate(): void;
}

export type ThumbnailJobFactory = (
  source: string,
  done: (blob: Blob | null) => void,
  failed: () => void,
) => ThumbnailJob;

interface Entry {
  key: string;
  source: string;
  url: string;
}

const entries = new Map<string, Entry>();
const listeners = new Set<() => void>();
let pending: { path: string; key: string; source: string } | null = null;
let generation = 0;
let timer: ReturnType<typeof setTimeout> | null = null;
let job: ThumbnailJob | null = null;
let version = 0;
let makeJob: ThumbnailJobFactory = defaultJobFactory;
let installedOn: Window | null = null;

export function editedThumbnailsEnabled(): boolean {
  return readStored(EDITED_THUMBNAILS_KEY) === "true";
}

function notify(): void {
  version += 1;
  for (const listener of [...listeners]) listener();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

function stopJob(): void {
  generation += 1;
  if (timer !== null) clearTimeout(timer);
  timer = null;
  job?.terminate();
  job = null;
}

function schedule(): void {
  stopJob();
  if (!pending || !editedThumbnailsEnabled()) return;
  const mine = generation;
  timer = setTimeout(() => {
    timer = null;
    if (mine !== generation || !pending || !editedThumbnailsEnabled()) return;
    const request = pending;
    job = makeJob(
      request.source,
      (blob) => {
        if (mine !== generation) return;
        stopJob();
        pending = null;
        if (blob) store(request.path, { key: request.key, source: request.source, url: URL.createObjectURL(blob) });
      },
      () => {
        if (mine !== generation) return;
        stopJob();
        pending = null;
      },
    );
  }, EDITED_THUMBNAIL_IDLE_MS);
}

function store(path: string, entry: Entry): void {
  const old = entries.get(path);
  if (old) {
    URL.revokeObjectURL(old.url);
    entries.delete(path);
  }
  entries.set(path, entry);
  while (entries.size > EDITED_THUMBNAIL_LIMIT) {
    const [oldestPath, oldest] = entries.entries().next().value as [string, Entry];
    URL.revokeObjectURL(oldest.url);
    entries.delete(oldestPath);
  }
  notify();
}

function clearAll(): void {
  stopJob();
  pending = null;
  for (const entry of entries.values()) URL.revokeObjectURL(entry.url);
  entries.clear();
  notify();
}

export const developKey = (develop: Develop) => JSON.stringify(develop);

export function requestEditedThumbnail(path: string, develop: Develop, source: string): void {
  if (!editedThumbnailsEnabled()) return;
  const key = developKey(develop);
  const stored = entries.get(path);
  if (stored && stored.key === key && stored.source === source) return;
  pending = { path, key, source };
  schedule();
}

export function cancelEditedThumbnail(): void {
  stopJob();
  pending = null;
}

export function setEditedThumbnailsEnabled(on: boolean): void {
  writeStored(EDITED_THUMBNAILS_KEY, on ? "true" : "false");
  if (on) notify();
  else clearAll();
}

/** The stored thumbnail of the image for exactly these develop settings, or null. */
export function editedThumbnailUrl(path: string, develop: Develop): string | null {
  if (!editedThumbnailsEnabled()) return null;
  const entry = entries.get(path);
  return entry && entry.key === developKey(develop) ? entry.url : null;
}

export function useEditedThumbnailsEnabled(): boolean {
  return useSyncExternalStore(subscribe, editedThumbnailsEnabled);
}

export function useEditedThumbnail(path: string, develop: Develop | null): string | null {
  useSyncExternalStore(subscribe, () => version);
  return develop ? editedThumbnailUrl(path, develop) : null;
}

/**
 * Follows input (a pending request waits for a second without any) and the setting in other
 * windows. Installed once per page.
 */
export function startEditedThumbnails(target: Window = window): () => void {
  if (installedOn === target) return () => {};
  installedOn = target;
  const onInput = () => {
    if (pending) schedule();
  };
  const onStorage = (event: StorageEvent) => {
    if ((event.key === null || event.key === EDITED_THUMBNAILS_KEY) && !editedThumbnailsEnabled()) clearAll();
    else if (event.key === EDITED_THUMBNAILS_KEY) notify();
  };
  for (const type of INPUT_EVENTS) target.addEventListener(type, onInput, { capture: true, passive: true });
  target.addEventListener("storage", onStorage);
  return () => {
    for (const type of INPUT_EVENTS) target.removeEventListener(type, onInput, { capture: true });
    target.removeEventListener("storage", onStorage);
    if (installedOn === target) installedOn = null;
  };
}

/** Test seam: how jobs are run. */
export function setThumbnailJobFactory(factory: ThumbnailJobFactory | null): void {
  makeJob = factory ?? defaultJobFactory;
}

/** Forgets every entry and request (a new page load in tests). */
export function resetEditedThumbnails(): void {
  stopJob();
  pending = null;
  for (const entry of entries.values()) URL.revokeObjectURL(entry.url);
  entries.clear();
  notify();
}

// ---- how a job runs ----

function workerJob(source: string, done: (blob: Blob | null) => void, failed: () => void): ThumbnailJob {
  const worker = new Worker(new URL("./rawThumbnail.worker.ts", import.meta.url), { type: "module" });
  worker.onmessage = (event: MessageEvent<Blob | null>) => done(event.data instanceof Blob ? event.data : null);
  worker.onerror = () => failed();
  worker.postMessage(source);
  return { terminate: () => worker.terminate() };
}

interface PageImage extends DecodedImage {
  readonly drawable: CanvasImageSource;
}

/** Without an off-screen canvas the page does the same work with a canvas element. */
const pageSurface: ThumbnailSurface<PageImage> = {
  decode: async (data, size) => {
    if (typeof createImageBitmap === "function") {
      const bitmap = size
        ? await createImageBitmap(data, { resizeWidth: size.width, resizeHeight: size.height, resizeQuality: "low" })
        : await createImageBitmap(data);
      return { width: bitmap.width, height: bitmap.height, drawable: bitmap, close: () => bitmap.close() };
    }
    const url = URL.createObjectURL(data);
    const image = new Image();
    image.decoding = "async";
    image.src = url;
    try {
      await image.decode();
    } catch (error) {
      URL.revokeObjectURL(url);
      throw error;
    }
    return {
      width: image.naturalWidth,
      height: image.naturalHeight,
      drawable: image,
      close: () => URL.revokeObjectURL(url),
    };
  },
  render: (image, width, height) =>
    new Promise<Blob>((resolve, reject) => {
      const canvas = document.createElement("canvas");
      canvas.width = width;
      canvas.height = height;
      const context = canvas.getContext("2d");
      if (!context) {
        reject(new Error("no 2d context"));
        return;
      }
      context.drawImage(image.drawable, 0, 0, width, height);
      canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error("no PNG"))), "image/png");
    }),
};

function pageJob(source: string, done: (blob: Blob | null) => void): ThumbnailJob {
  let stopped = false;
  void makeRawThumbnail(source, pageSurface).then((blob) => {
    if (!stopped) done(blob);
  });
  return {
    terminate: () => {
      stopped = true;
    },
  };
}

function defaultJobFactory(source: string, done: (blob: Blob | null) => void, failed: () => void): ThumbnailJob {
  if (typeof Worker !== "undefined" && offscreenSupported()) {
    try {
      return workerJob(source, done, failed);
    } catch {
      // a page that may not start workers falls back to its own canvas
    }
  }
  return pageJob(source, done);
}
