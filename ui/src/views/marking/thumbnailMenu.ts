// The context menu of every thumbnail: pick state, rating and label for the edit targets of
// the clicked image, then reveal in the file manager.

import { useEffect, type MouseEvent as ReactMouseEvent } from "react";
import { revealFile } from "../../api/commands";
import { resolveLanguage, translate } from "../../i18n/language";
import { editTargets, mainStore, metaOf } from "../../stores/mainStore";
import { COLOR_LABELS } from "../../stores/meta";
import { marking as windowMarking, type Marking } from "./marking";
import { showPopupMenu, type MenuHandle, type MenuItem } from "./popupMenu";

let openMenu: MenuHandle | null = null;

export function revealItemKey(): "folder.revealFinder" | "folder.revealExplorer" {
  return typeof navigator !== "undefined" && navigator.platform.toUpperCase().includes("MAC")
    ? "folder.revealFinder"
    : "folder.revealExplorer";
}

/** The menu's items for the targets of `path`; exported for the tests. */
export function thumbnailMenuItems(path: string, marking: Marking = windowMarking): MenuItem[] {
  const s = mainStore.getState();
  const t = (key: string, params?: Record<string, number>) => translate(resolveLanguage(s.languageMode), key, params);
  const targets = editTargets(s, path);
  const every = <K extends "rating" | "label" | "selectionStatus">(key: K, value: unknown) =>
    targets.length > 0 && targets.every((p) => metaOf(s, p)[key] === value);
  const mark = (patch: Parameters<Marking["markImages"]>[1]) => () => void marking.markImages(path, patch, targets);

  const items: MenuItem[] = [];
  if (targets.length > 1) {
    items.push({ kind: "item", text: t("thumbMenu.target", { count: targets.length }), enabled: false });
    items.push({ kind: "separator" });
  }
  for (const [status, key] of [["picked", "thumbMenu.picked"], ["rejected", "thumbMenu.rejected"], ["none", "thumbMenu.clearSelection"]] as const)
    items.push({ kind: "item", text: t(key), checked: every("selectionStatus", status), action: mark({ selectionStatus: status }) });
  items.push({ kind: "separator" });
  items.push({
    kind: "submenu",
    text: t("thumbMenu.rating"),
    items: [0, 1, 2, 3, 4, 5].map((rating) => ({
      kind: "item" as const,
      text: rating === 0 ? t("thumbMenu.ratingNone") : "★".repeat(rating),
      checked: every("rating", rating),
      action: mark({ rating }),
    })),
  });
  items.push({
    kind: "submenu",
    text: t("thumbMenu.label"),
    items: [null, ...COLOR_LABELS].map((label) => ({
      kind: "item" as const,
      text: label === null ? t("thumbMenu.labelNone") : t(`thumbMenu.label.${label}`),
      checked: every("label", label),
      action: mark({ label }),
    })),
  });
  items.push({ kind: "separator" });
  items.push({
    kind: "item",
    text: t(revealItemKey()),
    action: () => void revealFile(path).catch((error: unknown) => console.error("failed to reveal file:", error)),
  });
  return items;
}

export function openThumbnailMenu(event: ReactMouseEvent | MouseEvent, path: string): void {
  event.preventDefault();
  event.stopPropagation();
  try {
    const items = thumbnailMenuItems(path);
    openMenu?.close();
    openMenu = showPopupMenu(items, event.clientX, event.clientY);
  } catch (error) {
    console.error("failed to open thumbnail context menu:", error);
  }
}

/**
 * The grid and filmstrip cells carry their path; one listener of the window opens the menu
 * for whichever cell was right-clicked.
 */
export function useThumbnailMenus(): void {
  useEffect(() => {
    const onMenu = (event: MouseEvent) => {
      const cell = (event.target as Element | null)?.closest?.(".p-thumb-cell[data-path]");
      const path = cell?.getAttribute("data-path");
      if (path) openThumbnailMenu(event, path);
    };
    window.addEventListener("contextmenu", onMenu);
    return () => window.removeEventListener("contextmenu", onMenu);
  }, []);
}
