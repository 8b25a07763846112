// Writing the current image's edits into its file. Record saves still waiting go out first,
// so that none of them brings the edits back into the stored record afterwards; the back end
// then rewrites the file and clears the edits from the stored record. Every window forgets
// them too (its record would otherwise apply them a second time, and the main window's next
// save would store them again), and every view of the image loads the new file.

import type { StoreApi } from "zustand/vanilla";
import { overwriteImage } from "../../api/commands";
import { fileRevisionStore } from "../../stores/fileRevisions";
import { mainStore, metaOf, type MainStore } from "../../stores/mainStore";
import { toSidecarRecord } from "../../stores/meta";
import { openSyncChannel, type SyncRole } from "../../sync/messages";

export interface OverwriteOptions {
  /** The window that overwrites, so that it does not take its own news twice. */
  role: SyncRole;
  flushPendingSaves: () => Promise<void>;
  main?: StoreApi<MainStore>;
  /** Tells the other windows; by default over the windows' broadcast channel. */
  announce?: (path: string, from: SyncRole) => void;
}

function announceToWindows(path: string, from: SyncRole): void {
  const channel = openSyncChannel();
  channel.postMessage({ type: "IMAGE_OVERWRITTEN", path, from });
  channel.close();
}

/** What every window does once the file carries its edits. */
export function forgetOverwrittenEdits(path: string, main: StoreApi<MainStore> = mainStore): void {
  if (main.getState().paths.includes(path)) main.getState().forgetBakedEdits(path);
  fileRevisionStore.getState().bump(path);
}

export async function overwriteWithEdits(path: string, options: OverwriteOptions): Promise<void> {
  const main = options.main ?? mainStore;
  await options.flushPendingSaves();
  await overwriteImage({ imagePath: path, sidecar: toSidecarRecord(metaOf(main.getState(), path)) });
  forgetOverwrittenEdits(path, main);
  (options.announce ?? announceToWindows)(path, options.role);
}
