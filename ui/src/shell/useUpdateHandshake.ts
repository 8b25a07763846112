import { currentWindowLabel } from "@platform";
import { useEffect } from "react";
import { followHostEvent } from "../lib/hostEvents";
import { openSyncChannel, type SyncMessage } from "../sync/messages";
import { setUpdateLock } from "./updateLock";

/**
 * Every window drops its input lock on `update-unlock`. The settings window, which takes no
 * part in the window synchronisation, also answers the update preparation itself.
 */
export function useUpdateHandshake(settings: boolean): void {
  useEffect(() => {
    const stopUnlock = followHostEvent("update-unlock", () => setUpdateLock(false));

    const channel = settings ? openSyncChannel() : null;
    if (channel) {
      channel.onmessage = (event: MessageEvent<SyncMessage>) => {
        const message = event.data;
        if (message?.type !== "UPDATE_PREPARE") return;
        setUpdateLock(true);
        channel.postMessage({ type: "UPDATE_READY", id: message.id, window: currentWindowLabel() });
      };
    }
    return () => {
      stopUnlock();
      channel?.close();
    };
  }, [settings]);
}

export function UpdateHandshake({ settings }: { settings: boolean }): null {
  useUpdateHandshake(settings);
  return null;
}
