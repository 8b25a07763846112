// One cell's thumbnail: requested through the window's queue, retried twice with a fresh
// build (after 150 ms, then 300 ms) when the request or the image file fails.

import { useCallback, useEffect, useRef, useState } from "react";
import { fileUrl, type Thumbnail } from "../../api/commands";
import { useFileRevision } from "../../stores/fileRevisions";
import { thumbnailQueue, type ThumbnailHandle, type ThumbnailQueue } from "./thumbnailQueue";

export const THUMBNAIL_RETRIES = 2;
export const THUMBNAIL_RETRY_STEP_MS = 150;

export interface ShownThumbnail {
  url: string;
  width: number;
  height: number;
}

export interface ThumbnailState {
  thumbnail: ShownThumbnail | null;
  /** For the image element's error event: a file that fails to load is built again. */
  onError: () => void;
}

const shown = (reply: Thumbnail, retries: number): ShownThumbnail => ({
  url: `${fileUrl(reply.path)}?retry=${retries}`,
  width: reply.width,
  height: reply.height,
});

/** A cell's thumbnail that has already come, under the very URL the cell shows it by (so that the
 *  web view paints it from the picture it has decoded), or null. */
export function knownThumbnail(path: string, queue: ThumbnailQueue = thumbnailQueue): ShownThumbnail | null {
  const reply = queue.answered(path);
  return reply ? shown(reply, 0) : null;
}

export function useThumbnail(path: string, queue: ThumbnailQueue = thumbnailQueue): ThumbnailState {
  const [thumbnail, setThumbnail] = useState<ShownThumbnail | null>(null);
  const reportError = useRef<() => void>(() => {});
  // A rewritten file has a thumbnail of its own to ask for.
  const revision = useFileRevision(path);

  useEffect(() => {
    let live = true;
    let retries = 0;
    let timer: ReturnType<typeof setTimeout> | null = null;
    let handle: ThumbnailHandle | null = null;

    const request = (regenerate: boolean) => {
      handle?.cancel();
      const mine = queue.request(path, regenerate);
      handle = mine;
      mine.promise.then(
        (reply) => {
          if (live && handle === mine) {
            setThumbnail(shown(reply, retries));
          }
        },
        () => {
          if (live && handle === mine) fail();
        },
      );
    };

    const fail = () => {
      setThumbnail(null);
      if (retries >= THUMBNAIL_RETRIES || timer !== null) return;
      retries += 1;
      timer = setTimeout(() => {
        timer = null;
        if (live) request(true);
      }, THUMBNAIL_RETRY_STEP_MS * retries);
    };

    reportError.current = () => {
      if (live) fail();
    };
    setThumbnail(null);
    request(false);
    return () => {
      live = false;
      if (timer !== null) clearTimeout(timer);
      handle?.cancel();
    };
  }, [path, queue, revision]);

  const onError = useCallback(() => reportError.current(), []);
  return { thumbnail, onError };
}
