// The main window's update controller: made on first use with the shell's updater, checked
// once at start, on every check from the native menu, and kept on the settings other windows change.

import { checkUpdate, closeUpdate, downloadUpdate, installUpdate, relaunch } from "@platform";
import { useEffect, useSyncExternalStore } from "react";
import { followHostEvent } from "../lib/hostEvents";
import { createUpdateController, type UpdateController, type UpdateState } from "./updateController";
import { prepareForUpdate } from "./updatePreparation";
import { UPDATE_SETTINGS_KEY } from "./updateSettings";

/** The maker's web site, which hosts the release notes and the download page. */
export const MAKER_SITE = "https://orbisk.local.dev/";

export const releaseNotesUrl = (version: string) => `${MAKER_SITE}releases/v${version}/`;
export const DOWNLOAD_PAGE_URL = `${MAKER_SITE}download/`;

let controller: UpdateController | null = null;

/** The main window's one controller, made on first use with the shell's updater. */
export function mainUpdateController(): UpdateController {
  controller ??= createUpdateController({
    now: () => Date.now(),
    check: async (timeout) => {
      const found = await checkUpdate({ timeout });
      if (!found) return null;
      return {
        version: found.version,
        download: (onEvent) => downloadUpdate(found.rid, onEvent),
        install: () => installUpdate(found.rid),
        close: () => closeUpdate(found.rid),
      };
    },
    relaunch,
    prepare: () => prepareForUpdate(),
    sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  });
  return controller;
}

/** Test seam: forget the controller (a new page load). */
export function resetMainUpdateController(next: UpdateController | null = null): void {
  controller = next;
}

/**
 * Started with the main view: one automatic check at start, a manual check for every
 * `check-updates` from the native menu, and the settings that other windows change.
 */
export function useUpdateController(): void {
  useEffect(() => {
    const updates = mainUpdateController();
    void updates.checkForUpdates("auto");
    const stopMenu = followHostEvent("check-updates", () => void updates.checkForUpdates("manual"));
    const onStorage = (event: StorageEvent) => {
      if (event.key === UPDATE_SETTINGS_KEY) updates.syncSettings();
    };
    window.addEventListener("storage", onStorage);
    return () => {
      stopMenu();
      window.removeEventListener("storage", onStorage);
    };
  }, []);
}

export function useUpdateState(updates: UpdateController): UpdateState {
  return useSyncExternalStore(updates.subscribe, updates.getState);
}

