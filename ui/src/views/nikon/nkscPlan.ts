// What the NKSC export sends: one item per NEF/NRW path with the store's record when it carries
// anything for NX Studio, the other paths skipped, and how many images lose their NX Studio marks.

import type { ExportItem } from "../../api/commands";
import { mainStore } from "../../stores/mainStore";
import { isDefaultMeta, isNikonRaw, toSidecarRecord } from "../../stores/meta";

export interface NkscExportPlan {
  items: ExportItem[];
  skipped: string[];
  withoutRatingOrLabel: number;
}

export function nkscExportPlan(paths: readonly string[]): NkscExportPlan {
  const { metaByPath } = mainStore.getState();
  const plan: NkscExportPlan = { items: [], skipped: [], withoutRatingOrLabel: 0 };
  for (const imagePath of paths) {
    if (!isNikonRaw(imagePath)) {
      plan.skipped.push(imagePath);
      continue;
    }
    const meta = metaByPath.get(imagePath);
    if (meta && meta.rating === 0 && meta.label === null) plan.withoutRatingOrLabel += 1;
    // Nikon settings at all, even as shot, are sent: the record then says they were chosen.
    const carries = meta && (!isDefaultMeta(meta) || meta.develop.nikon !== undefined);
    plan.items.push({ imagePath, data: carries ? toSidecarRecord(meta) : null });
  }
  return plan;
}

