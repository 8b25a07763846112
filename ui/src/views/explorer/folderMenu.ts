// The pop-up menu of a folder entry (tree rows, favourites, recents, the root path): reveal,
// rename and trash, the last two only while no listing, grouping or focus evaluation runs.

import type { MouseEvent as ReactMouseEvent } from "react";
import { revealDirectory } from "../../api/commands";
import { resolveLanguage, translate } from "../../i18n/language";
import { errorText } from "../../lib/errorText";
import { mainStore } from "../../stores/mainStore";
import { progressStore } from "../../stores/progressStore";
import { showPopupMenu, type MenuHandle } from "../marking/popupMenu";
import { revealItemKey } from "../marking/thumbnailMenu";
import { explorer } from "./explorerStore";
import { parentPath } from "./folderPaths";

let openMenu: MenuHandle | null = null;

/** Whether the folder entry menu offers rename and trash for this path. */
export function folderChangeAllowed(path: string): boolean {
  const progress = progressStore.getState();
  return progress.scan === null && !progress.grouping && !progress.focusRequested && parentPath(path) !== null;
}

export function openFolderMenu(event: ReactMouseEvent, path: string): void {
  event.preventDefault();
  event.stopPropagation();
  if (explorer.store.getState().action !== null) return;
  explorer.setMenuError(null);
  openMenu?.close();
  const t = (key: string) => translate(resolveLanguage(mainStore.getState().languageMode), key);
  const allowed = folderChangeAllowed(path);
  try {
    openMenu = showPopupMenu(
      [
        {
          kind: "item",
          text: t(revealItemKey()),
          action: () => void revealDirectory(path).catch((error: unknown) => explorer.setMenuError(errorText(error))),
        },
        { kind: "item", text: t("folder.rename"), enabled: allowed, action: () => explorer.openAction({ kind: "rename", path }) },
        { kind: "item", text: t("folder.trash"), enabled: allowed, action: () => explorer.openAction({ kind: "trash", path }) },
      ],
      event.clientX,
      event.clientY,
    );
  } catch (error) {
    explorer.setMenuError(errorText(error));
  }
}

/** Closes the folder menu that is open, if any. */
export function closeFolderMenu(): void {
  openMenu?.close();
}
