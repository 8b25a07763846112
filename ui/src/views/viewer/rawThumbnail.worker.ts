// Module worker: answers each posted URL with its thumbnail PNG, or null.

import { makeRawThumbnail, offscreenSupported, offscreenSurface } from "./rawThumbnailCore";

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<string>) => void) | null;
  postMessage(message: Blob | null): void;
};

scope.onmessage = async (event) => {
  const blob = offscreenSupported() ? await makeRawThumbnail(event.data, offscreenSurface) : null;
  scope.postMessage(blob);
};
