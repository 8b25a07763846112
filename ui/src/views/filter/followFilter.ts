// In the main window the current image is always one the filter shows, while it shows any: when
// a filter or a mark hides the current image, the image shown in its place becomes the current
// one, so that the other windows, the next start and the next step follow what the viewer shows.
// (A window that only mirrors the main window shows the same image without making it current:
// two windows with filters of their own would hand the current image back and forth.)

import { useEffect } from "react";
import type { StoreApi } from "zustand/vanilla";
import { mainStore, shownPath, type MainStore } from "../../stores/mainStore";

export function keepShownImageCurrent(store: StoreApi<MainStore>): () => void {
  const follow = (s: MainStore) => {
    const shown = shownPath(s);
    if (shown !== null && shown !== s.paths[s.currentIndex]) s.setCurrentIndex(s.paths.indexOf(shown));
  };
  follow(store.getState());
  return store.subscribe(follow);
}

export function useShownImageCurrent(): void {
  useEffect(() => keepShownImageCurrent(mainStore), []);
}
