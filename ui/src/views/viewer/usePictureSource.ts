// Which file the viewer's picture shows: the photo's screen-sized stand-in while the picture fits
// the view, and the full-resolution file where the user zooms in (or a crop enlarges the photo past
// the stand-in). The stand-in stays until the file is decoded, so the swap shows no gap.

import { useState } from "react";
import type { StandIn } from "./standIn";
import { useLoader } from "../../lib/useLoader";

export interface PictureSource {
  url: string | null;
  /** True while the stand-in is shown in place of the file. */
  standIn: boolean;
}

/** True once the image at `url` is decoded (or failed to decode) in the web view. */
function useDecoded(url: string | null): boolean {
  const [decoded, setDecoded] = useState<string | null>(null);
  const decode = async (source: string) => {
    const image = new Image();
    image.decoding = "async";
    image.src = source;
    // Without decode() (an older web view) the swap waits for nothing.
    if (typeof image.decode === "function") await image.decode();
  };
  const done = () => setDecoded(url);
  useLoader(url === null ? null : () => decode(url), [url], { onAnswer: done, onFailure: done });
  return url !== null && decoded === url;
}

/**
 * @param source the loader's URL: the displayable file, or a development of it
 * @param plain whether `source` is the plain displayable file (or still on its way)
 * @param wantFull whether the view needs more pixels than the stand-in has
 */
export function usePictureSource(source: string | null, plain: boolean, standIn: StandIn | null, wantFull: boolean): PictureSource {
  const swapping = standIn !== null && plain && wantFull && source !== null && source !== standIn.url;
  const fullReady = useDecoded(swapping ? source : null);
  if (standIn === null || !plain) return { url: source, standIn: false };
  if (!wantFull || (swapping && !fullReady) || source === null) return { url: standIn.url, standIn: standIn.url !== source };
  return { url: source, standIn: false };
}
