// Writing the current image's edits into its file. Record saves still waiting go out first,
// so that none of them brings the edits back into the stored record afterwards; the back end
// then rewrites the file and clears the edits from the stored record. This window forgets
// them too (its record would otherwise apply them a second time, and its next save would
// store them again), and every view of the image loads the new file.

import type { StoreApi } from "zustand/vanilla";
import { overwriteImage } from "../../api/commands";
import { fileRevisionStore } from "../../stores/fileRevisions";
import { mainStore, metaOf, type MainStore } from "../../stores/mainStore";
import { toSidecarRecord } from "../../stores/meta";

export async function overwriteWithEdits(
  path: string,
  flushPendingSaves: () => Promise<void>,
  main: StoreApi<MainStore> = mainStore,
): Promise<void> {
  await flushPendingSaves();
  await overwriteImage({ imagePath: path, sidecar: toSidecarRecord(metaOf(main.getState(), path)) });
  main.getState().forgetBakedEdits(path);
  fileRevisionStore.getState().bump(path);
}
