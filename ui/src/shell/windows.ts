// Opening the program's other windows: at most one per label, an open one is brought forward.

import { getWindow, openWindow, type WindowOptions } from "@platform";
import { bringContactSheetToFront } from "../api/commands";
import { readLanguageMode, resolveLanguage, translate } from "../i18n/language";
import { mainStore } from "../stores/mainStore";
import { isUpdateLocked } from "./updateLock";

export type WindowLabel = "main" | "settings" | "manual" | "contact-sheet" | "compare";

/** The window table: page, size and minimum size of every window a page opens. */
export const WINDOW_TABLE = {
  settings: { url: "/?view=settings", width: 700, height: 520, minWidth: 600, minHeight: 420, resizable: true },
  manual: { url: "/manual/index.html", width: 960, height: 760, minWidth: 600, minHeight: 400, resizable: true },
  "contact-sheet": { url: "/?view=contact-sheet", width: 1200, height: 800, minWidth: 600, minHeight: 400 },
  compare: { url: "/?view=compare", width: 1400, height: 900, minWidth: 800, minHeight: 600 },
} as const satisfies Record<string, Omit<WindowOptions, "title">>;

export const SETTINGS_TITLE = "設定 — Quorvel";

export function manualTitle(): string {
  return resolveLanguage(readLanguageMode()) === "en" ? "Quorvel Manual" : "マニュアル | Quorvel";
}

function windowLanguage() {
  return resolveLanguage(mainStore.getState().languageMode);
}

async function create(label: keyof typeof WINDOW_TABLE, title: string, reportText: string): Promise<void> {
  try {
    await openWindow(label, { ...WINDOW_TABLE[label], title });
  } catch (error) {
    console.error(reportText, error);
  }
}

export async function openSettingsWindow(): Promise<void> {
  if (isUpdateLocked()) return;
  try {
    const existing = await getWindow("settings");
    if (existing) {
      await existing.show();
      await existing.setFocus();
      return;
    }
    await create("settings", SETTINGS_TITLE, "settings window error:");
  } catch (error) {
    console.error("failed to open settings:", error);
  }
}

export async function openManualWindow(): Promise<void> {
  try {
    const title = manualTitle();
    const existing = await getWindow("manual");
    if (existing) {
      await existing.setTitle(title);
      await existing.show();
      await existing.setFocus();
      return;
    }
    await create("manual", title, "manual window error:");
  } catch (error) {
    console.error("failed to open manual:", error);
  }
}

export async function openContactSheetWindow(): Promise<void> {
  try {
    // The back end restores and raises an open contact sheet, minimized or not.
    if (await bringContactSheetToFront()) return;
    await create("contact-sheet", translate(windowLanguage(), "contactSheet.windowTitle"), "contact-sheet window error:");
  } catch (error) {
    console.error("failed to open contact sheet:", error);
  }
}

export async function openCompareWindow(): Promise<void> {
  const report = (error: unknown) => console.error("failed to open compare:", error);
  try {
    const existing = await getWindow("compare");
    if (existing) {
      existing.show().catch(report);
      existing.setFocus().catch(report);
      return;
    }
    await create("compare", translate(windowLanguage(), "top.compareWindowTitle"), "failed to open compare:");
  } catch (error) {
    report(error);
  }
}
