// The main window's preparation for an install: every window locks its input and hands over
// its unsaved marks, the main window writes every pending record, flushes the focus cache,
// stores its browse session and asks the back end to seal writes.

import { cancelPreparation, flushFocusCache, sealPreparation, tryBeginPreparation } from "../api/commands";
import { browseSessionOf, writeBrowseSession } from "../stores/browseSession";
import { mainStore } from "../stores/mainStore";
import { flushEdits } from "../stores/sidecarAutosave";
import { openSyncChannel, type SyncChannel, type SyncMessage } from "../sync/messages";
import { waitForPendingMetaPatches } from "../sync/windowSync";
import type { PreparationCleanup } from "./updateController";
import { setUpdateLock } from "./updateLock";

export const UPDATE_READY_TIMEOUT_MS = 5000;
export const READY_TIMEOUT_TEXT = "更新前の編集同期を確認できませんでした";
const SCRIPT_WINDOWS = new Set(["main", "contact-sheet", "compare", "settings"]);

/** Posts `UPDATE_PREPARE` and settles once every listed window answered with `UPDATE_READY`. */
export function waitForUpdateReady(
  channel: SyncChannel,
  windows: readonly string[],
  id: string,
  timeoutMs = UPDATE_READY_TIMEOUT_MS,
): Promise<void> {
  return new Promise<void>((resolve, reject) => {
    const expected = new Set(windows);
    let timer: ReturnType<typeof setTimeout> | null = null;
    const finish = (error?: string) => {
      channel.onmessage = null;
      if (timer !== null) clearTimeout(timer);
      if (error) reject(error);
      else resolve();
    };
    channel.onmessage = (event: MessageEvent<SyncMessage>) => {
      const message = event.data as unknown;
      if (typeof message !== "object" || message === null) return;
      const m = message as Partial<Extract<SyncMessage, { type: "UPDATE_READY" }>>;
      if (m.type !== "UPDATE_READY" || m.id !== id || typeof m.window !== "string") return;
      expected.delete(m.window);
      if (expected.size === 0) finish();
    };
    channel.postMessage({ type: "UPDATE_PREPARE", id });
    if (expected.size === 0) return finish();
    timer = setTimeout(() => finish(READY_TIMEOUT_TEXT), timeoutMs);
  });
}

export interface PreparationDeps {
  tryBegin: () => Promise<string[]>;
  cancel: () => Promise<unknown>;
  seal: (windows: string[]) => Promise<unknown>;
  flushFocus: () => Promise<unknown>;
  flushEdits: () => Promise<void>;
  openChannel: () => SyncChannel;
  newId: () => string;
  storeSession: () => void;
}

function storeBrowseSession(): void {
  writeBrowseSession(browseSessionOf(mainStore.getState()));
}

export const defaultPreparationDeps: PreparationDeps = {
  tryBegin: tryBeginPreparation,
  cancel: cancelPreparation,
  seal: sealPreparation,
  flushFocus: flushFocusCache,
  flushEdits: async () => {
    // Marks that other windows handed over may still wait for their record to load.
    await waitForPendingMetaPatches();
    await flushEdits();
  },
  openChannel: openSyncChannel,
  newId: () => crypto.randomUUID(),
  storeSession: storeBrowseSession,
};

/** One attempt; null when the back end is busy ("UPDATE_BUSY") and the caller should retry. */
export async function prepareForUpdate(deps: PreparationDeps = defaultPreparationDeps): Promise<PreparationCleanup | null> {
  let windows: string[];
  try {
    windows = await deps.tryBegin();
  } catch (error) {
    if (error === "UPDATE_BUSY") return null;
    throw error;
  }
  const cleanup: PreparationCleanup = async () => {
    try {
      await deps.cancel();
    } finally {
      setUpdateLock(false);
    }
  };
  const channel = deps.openChannel();
  try {
    await waitForUpdateReady(
      channel,
      windows.filter((label) => SCRIPT_WINDOWS.has(label)),
      deps.newId(),
    );
    await deps.flushEdits();
    await deps.flushFocus();
    deps.storeSession();
    await deps.seal(windows);
    return cleanup;
  } catch (error) {
    await cleanup().catch(() => {});
    throw error;
  } finally {
    channel.close();
  }
}
