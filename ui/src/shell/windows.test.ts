import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LANGUAGE_MODE_KEY } from "../i18n/language";
import { mockHost } from "../platform/mock";
import { mainStore } from "../stores/mainStore";
import { setUpdateLock } from "./updateLock";
import { openCompareWindow, openContactSheetWindow, openManualWindow, openSettingsWindow } from "./windows";

let errors: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  mockHost.reset();
  localStorage.clear();
  mainStore.getState().setLanguageMode("ja");
  errors = vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  setUpdateLock(false);
  vi.restoreAllMocks();
});

describe("window openers", () => {
  it("creates each window once with the table's page, size and title, then brings it forward", async () => {
    mockHost.onInvoke(() => false);
    localStorage.setItem(LANGUAGE_MODE_KEY, "ja");
    for (let i = 0; i < 2; i++) {
      await openSettingsWindow();
      await openCompareWindow();
      await openManualWindow();
    }
    expect(mockHost.window("settings")).toMatchObject({
      title: "設定 — Quorvel",
      options: { url: "/?view=settings", width: 700, height: 520, minWidth: 600, minHeight: 420, resizable: true },
    });
    expect(mockHost.window("compare")).toMatchObject({
      title: "比較 — Quorvel",
      options: { url: "/?view=compare", width: 1400, height: 900, minWidth: 800, minHeight: 600 },
    });
    expect(mockHost.window("manual")).toMatchObject({
      title: "マニュアル | Quorvel",
      options: { url: "/manual/index.html", width: 960, height: 760, minWidth: 600, minHeight: 400 },
    });
    expect(mockHost.windowOps.filter((op) => op.endsWith(":create"))).toEqual([
      "settings:create", "compare:create", "manual:create",
    ]);
    expect(mockHost.windowOps.slice(3)).toEqual([
      "settings:show", "settings:setFocus", "compare:show", "compare:setFocus",
      "manual:setTitle", "manual:show", "manual:setFocus",
    ]);
    expect(errors).not.toHaveBeenCalled();
  });

  it("titles the contact sheet in the window's language and creates none when the back end raised one", async () => {
    mainStore.getState().setLanguageMode("en");
    mockHost.onInvoke(() => false);
    await openContactSheetWindow();
    expect(mockHost.window("contact-sheet")).toMatchObject({
      title: "Contact Sheet — Quorvel",
      options: { url: "/?view=contact-sheet", width: 1200, height: 800, minWidth: 600, minHeight: 400 },
    });
    mockHost.onInvoke(() => true);
    await openContactSheetWindow();
    expect(mockHost.windowOps).toEqual(["contact-sheet:create"]);
    expect(mockHost.calls.map((c) => c.command)).toEqual(["bring_contact_sheet_to_front", "bring_contact_sheet_to_front"]);
  });

  it("retitles an open manual window from the stored language before showing it", async () => {
    await openManualWindow();
    localStorage.setItem(LANGUAGE_MODE_KEY, "en");
    await openManualWindow();
    expect(mockHost.window("manual")?.title).toBe("Quorvel Manual");
  });

  it("opens no settings window while the update lock is on", async () => {
    setUpdateLock(true);
    await openSettingsWindow();
    expect(mockHost.windowOps).toEqual([]);
  });

  it.each([
    ["settings", openSettingsWindow, "settings window error:"],
    ["manual", openManualWindow, "manual window error:"],
    ["contact sheet", openContactSheetWindow, "contact-sheet window error:"],
    ["compare", openCompareWindow, "failed to open compare:"],
  ])("logs a failed creation of the %s window and lets nothing escape", async (_, open, text) => {
    mockHost.onInvoke(() => false);
    mockHost.failWindowCreation("no display");
    await expect(open()).resolves.toBeUndefined();
    expect(errors).toHaveBeenCalledWith(text, "no display");
  });

  it.each([
    ["settings", openSettingsWindow, "failed to open settings:"],
    ["contact sheet", openContactSheetWindow, "failed to open contact sheet:"],
  ])("logs any other failure of the %s opener", async (_, open, text) => {
    mockHost.onInvoke(() => {
      throw "bridge down";
    });
    mockHost.addWindow("settings");
    vi.spyOn(await import("../platform/mock"), "getWindow").mockRejectedValue("bridge down");
    await expect(open()).resolves.toBeUndefined();
    expect(errors).toHaveBeenCalledWith(text, "bridge down");
  });
});
