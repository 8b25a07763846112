// Starting and ending crop editing, the same from the crop key and from the transform panel's
// button: an image without a crop starts with the largest centred crop of the chosen ratio (with
// the image's own ratio, the whole image).

import type { StoreApi } from "zustand/vanilla";
import { mainStore, type MainStore } from "../../stores/mainStore";
import { centeredCropForRatio, cropRatio, orientedAspect } from "./cropMath";

export function toggleCropEditing(path: string, store: StoreApi<MainStore> = mainStore): void {
  const s = store.getState();
  if (s.cropMode) {
    s.setCropMode(false);
    return;
  }
  const meta = s.metaByPath.get(path);
  const ratio = cropRatio(s.cropAspectKey, orientedAspect(s.imageNaturalSizeByPath.get(path), meta?.transform.orientationRotation ?? 0));
  const centred = !meta?.transform.crop && ratio !== null && Math.abs(ratio - 1) > 0.001;
  s.beginCrop(path, centred ? centeredCropForRatio(ratio) : null);
}
