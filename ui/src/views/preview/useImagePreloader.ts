// Keeps the images around the current one loaded in the web view's image cache, so that
// stepping through a folder shows them at once. Files the web view cannot show itself are
// preloaded through their display file.

import { useEffect } from "react";
import { decodeRawForDisplay, fileUrl } from "../../api/commands";
import { needsConversion } from "./useDisplayImage";

export const PRELOAD_RADIUS = 5;
export const PRELOAD_LIMIT = 32;

export interface Preloader {
  preload(paths: readonly string[], index: number): void;
  readonly cachedPaths: string[];
}

export function createPreloader(
  decode: (path: string) => Promise<string> = (path) => decodeRawForDisplay(path, null),
  makeImage: () => HTMLImageElement = () => new Image(),
): Preloader {
  // Least recently used first.
  const cache = new Map<string, HTMLImageElement>();
  const converting = new Set<string>();

  const remember = (path: string, url: string) => {
    const image = makeImage();
    image.decoding = "async";
    image.src = url;
    cache.set(path, image);
  };

  const trim = () => {
    while (cache.size > PRELOAD_LIMIT) {
      const [oldest, image] = cache.entries().next().value as [string, HTMLImageElement];
      image.src = "";
      cache.delete(oldest);
    }
  };

  return {
    preload(paths, index) {
      if (paths.length === 0) return;
      const end = Math.min(paths.length, index + PRELOAD_RADIUS + 1);
      for (let i = Math.max(0, index - PRELOAD_RADIUS); i < end; i++) {
        const path = paths[i];
        const cached = cache.get(path);
        if (cached) {
          cache.delete(path);
          cache.set(path, cached);
        } else if (needsConversion(path)) {
          if (converting.has(path)) continue;
          converting.add(path);
          decode(path)
            .then(
              (display) => {
                if (!cache.has(path)) {
                  remember(path, fileUrl(display));
                  trim();
                }
              },
              () => {},
            )
            .finally(() => converting.delete(path));
        } else {
          remember(path, fileUrl(path));
        }
      }
      trim();
    },
    get cachedPaths() {
      return [...cache.keys()];
    },
  };
}

const windowPreloader = createPreloader();

export function useImagePreloader(paths: readonly string[], index: number, preloader: Preloader = windowPreloader): void {
  useEffect(() => {
    preloader.preload(paths, index);
  }, [paths, index, preloader]);
}
