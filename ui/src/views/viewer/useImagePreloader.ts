// Keeps the images around the current one loaded in the web view's image cache, so that
// stepping through a folder shows them at once. With a stand-in side, photos are preloaded through
// their screen-sized stand-in and decoded ahead; otherwise files the web view cannot show itself
// are preloaded through their display file, and the others from the file itself. While the photo
// in view still waits for its own picture, no new preload starts: its request goes first. A
// stand-in asked for but not yet begun is let go when its photo leaves the neighbourhood, so that
// a held arrow key leaves no requests behind it.

import { useEffect } from "react";
import { decodeRawForDisplay, fileUrl } from "../../api/commands";
import { hasStandIn, requestStandIn, type StandInRequest } from "./standIn";
import { needsConversion } from "./useDisplayImage";
import { loadOffScreen } from "../../lib/offScreenImage";

export const PRELOAD_RADIUS = 5;
export const PRELOAD_LIMIT = 32;
/** Requests of the preloader at one time (asked for or running): enough to stay ahead of a
 *  photographer stepping, few enough to leave the cores to the current photo's own request, which
 *  goes first. */
export const PRELOAD_IN_FLIGHT = 2;

export interface Preloader {
  /** `side`: the viewer's stand-in side, or none to preload the pictures themselves; `hold`:
   *  the current photo has no picture yet, so preloads wait (those running go on). */
  preload(paths: readonly string[], index: number, side?: number | null, hold?: boolean): void;
  readonly cachedPaths: string[];
}

interface Cached {
  kind: string;
  image: HTMLImageElement;
}

interface Wanted {
  path: string;
  kind: string;
  /** Nearest first; of two at the same distance, the one in the direction of the last step. */
  distance: number;
  load: () => Loading;
}

/** A load on its way; `cancel` lets it go when nobody needs it any more. */
interface Loading {
  promise: Promise<string>;
  cancel(): void;
}

export function createPreloader(
  decode: (path: string) => Promise<string> = (path) => decodeRawForDisplay(path, null),
  makeImage: () => HTMLImageElement = () => new Image(),
  standIn: (path: string, side: number) => StandInRequest = requestStandIn,
): Preloader {
  // Least recently used first.
  const cache = new Map<string, Cached>();
  // The loads on their way, by path and kind.
  const loading = new Map<string, { path: string; cancel(): void }>();
  let wanted: Wanted[] = [];
  let inFlight = 0;
  let lastIndex = 0;
  let holding = false;
  let forward = true;

  const trim = () => {
    while (cache.size > PRELOAD_LIMIT) {
      const [oldest, entry] = cache.entries().next().value as [string, Cached];
      entry.image.src = "";
      cache.delete(oldest);
    }
  };

  const remember = (path: string, kind: string, url: string, decodeAhead: boolean) => {
    // A stand-in is small: decoded now, it is painted in the same frame as the step.
    const { image } = loadOffScreen(url, { decode: decodeAhead, image: makeImage() });
    cache.delete(path);
    cache.set(path, { kind, image });
  };

  const pump = () => {
    while (!holding && inFlight < PRELOAD_IN_FLIGHT && wanted.length > 0) {
      const next = wanted.shift()!;
      const id = JSON.stringify([next.path, next.kind]);
      if (cache.get(next.path)?.kind === next.kind || loading.has(id)) continue;
      const load = next.load();
      let done = false;
      const finish = () => {
        if (done) return;
        done = true;
        loading.delete(id);
        inFlight--;
      };
      loading.set(id, {
        path: next.path,
        cancel: () => {
          load.cancel();
          finish();
        },
      });
      inFlight++;
      load.promise
        .then(
          (url) => {
            if (done || cache.get(next.path)?.kind === next.kind) return;
            remember(next.path, next.kind, url, next.kind !== "display");
            trim();
          },
          () => {},
        )
        .finally(() => {
          if (done) return;
          finish();
          pump();
        });
    }
  };

  return {
    preload(paths, index, side = null, hold = false) {
      holding = hold;
      if (paths.length === 0) return;
      // Asked again at the same index (a hold let go), the direction of the last step stays.
      if (index !== lastIndex) forward = index > lastIndex;
      lastIndex = index;
      const end = Math.min(paths.length, index + PRELOAD_RADIUS + 1);
      // Loads of photos that have left the neighbourhood are let go (a call already running ends
      // in its own time; its answer is still remembered).
      const near = new Set(paths.slice(Math.max(0, index - PRELOAD_RADIUS), end));
      for (const load of [...loading.values()]) if (!near.has(load.path)) load.cancel();
      const missing: Wanted[] = [];
      for (let i = Math.max(0, index - PRELOAD_RADIUS); i < end; i++) {
        const path = paths[i];
        const viaStandIn = side !== null && hasStandIn(path);
        const kind = viaStandIn ? `stand-in ${side}` : needsConversion(path) ? "display" : "file";
        const cached = cache.get(path);
        if (cached?.kind === kind) {
          cache.delete(path);
          cache.set(path, cached);
          continue;
        }
        // Nearest first; of two at the same distance, the one in the direction of the last step.
        const distance = Math.abs(i - index) * 2 + ((i > index) === forward ? 0 : 1);
        if (kind === "file") remember(path, kind, fileUrl(path), false);
        else if (viaStandIn) {
          const load = () => {
            const request = standIn(path, side!);
            return { promise: request.promise.then((s) => s.url), cancel: request.cancel };
          };
          missing.push({ path, distance, kind, load });
        } else missing.push({ path, distance, kind, load: () => ({ promise: decode(path).then(fileUrl), cancel: () => {} }) });
      }
      wanted = missing.sort((a, b) => a.distance - b.distance);
      pump();
      trim();
    },
    get cachedPaths() {
      return [...cache.keys()];
    },
  };
}

const windowPreloader = createPreloader();

export function useImagePreloader(
  paths: readonly string[],
  index: number,
  side: number | null = null,
  hold = false,
  preloader: Preloader = windowPreloader,
): void {
  useEffect(() => {
    preloader.preload(paths, index, side, hold);
  }, [paths, index, side, hold, preloader]);
}
