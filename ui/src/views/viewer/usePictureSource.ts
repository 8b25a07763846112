// Which file the viewer's picture shows: the photo's screen-sized stand-in while the picture fits
// the view, and the full-resolution file where the user zooms in (or a crop enlarges the photo past
// the stand-in). The stand-in stays until the file is decoded, so the swap shows no gap; and once
// the user has rested on a photo for a moment, its file is decoded off screen, so that zooming in
// swaps at once. While that decode runs, the neighbours' preloads wait, so that it has the cores.

import { useEffect, useState } from "react";
import type { StandIn } from "./standIn";
import { useLoader } from "../../lib/useLoader";
import { fullPictureReady, prepareFullPicture, releaseFullPicture } from "./fullPicture";

/** How long a photo is shown through its stand-in before its file is prepared: longer than the
 *  steps of a held arrow key, so that stepping through a folder decodes no file it passes. */
export const PREPARE_AFTER_MS = 150;

export interface PictureSource {
  url: string | null;
  /** True while the stand-in is shown in place of the file. */
  standIn: boolean;
  /** True while the file of the photo in view is being prepared: the cores go to it first. */
  preparing: boolean;
}

/** True once the image at `url` is decoded (or failed to decode) in the web view. */
function useDecoded(url: string | null): boolean {
  const [decoded, setDecoded] = useState<string | null>(null);
  const done = () => setDecoded(url);
  useLoader(url === null ? null : () => prepareFullPicture(url), [url], { onAnswer: done, onFailure: done });
  return url !== null && (decoded === url || fullPictureReady(url));
}

/**
 * @param source the loader's URL: the displayable file, or a development of it
 * @param plain whether `source` is the plain displayable file (or still on its way)
 * @param wantFull whether the view needs more pixels than the stand-in has
 */
export function usePictureSource(source: string | null, plain: boolean, standIn: StandIn | null, wantFull: boolean): PictureSource {
  const swapping = standIn !== null && plain && source !== null && source !== standIn.url;
  const file = swapping ? source : null;
  const fullReady = useDecoded(swapping && wantFull ? source : null);

  // The file of the photo in view is prepared after a short rest, and let go when the view moves on.
  const [preparing, setPreparing] = useState<string | null>(null);
  useEffect(() => {
    if (file === null) return;
    const timer = setTimeout(() => {
      setPreparing(file);
      const done = () => setPreparing((p) => (p === file ? null : p));
      prepareFullPicture(file).then(done, done);
    }, PREPARE_AFTER_MS);
    return () => {
      clearTimeout(timer);
      releaseFullPicture(file);
      setPreparing(null);
    };
  }, [file]);
  const prepared = { preparing: file !== null && preparing === file };

  if (standIn === null || !plain) return { url: source, standIn: false, ...prepared };
  if (!wantFull || (swapping && !fullReady) || source === null) return { url: standIn.url, standIn: standIn.url !== source, ...prepared };
  return { url: source, standIn: false, ...prepared };
}
