// The current photo's own file, loaded and decoded off screen while the user looks at its
// stand-in: a 24-megapixel JPEG takes the web view seconds to fetch and decode on a busy machine,
// so zooming in to 100 % would otherwise wait for all of it after the key. One photo at a time:
// preparing another lets the previous one go (its load stops, its decoded pixels are freed).

import { loadOffScreen } from "../../lib/offScreenImage";

interface Prepared {
  url: string;
  image: HTMLImageElement;
  settled: boolean;
  done: Promise<void>;
}

let prepared: Prepared | null = null;
let makeImage: () => HTMLImageElement = () => new Image();

/** Loads and decodes `url` off screen (once: asking again gives the same promise). The promise
 *  settles when the web view has decoded the file, or failed to: either way the picture may swap,
 *  and a file that fails says so on screen. */
export function prepareFullPicture(url: string): Promise<void> {
  if (prepared?.url === url) return prepared.done;
  releaseFullPicture();
  const { image, decoded } = loadOffScreen(url, { image: makeImage() });
  const entry: Prepared = { url, image, settled: false, done: Promise.resolve() };
  entry.done = decoded.then(() => {
    entry.settled = true;
  });
  prepared = entry;
  return entry.done;
}

/** Whether `url` is prepared and its decode has settled. */
export function fullPictureReady(url: string): boolean {
  return prepared !== null && prepared.url === url && prepared.settled;
}

/** Lets the prepared picture go (only when it is `url`, if given). */
export function releaseFullPicture(url?: string): void {
  if (!prepared || (url !== undefined && prepared.url !== url)) return;
  // An empty source stops a load still running and lets the decoded pixels go.
  prepared.image.src = "";
  prepared = null;
}

export function useImagesForFullPictureTests(make: () => HTMLImageElement): void {
  releaseFullPicture();
  makeImage = make;
}
