import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { mockHost } from "../platform/mock";
import { mainStore } from "../stores/mainStore";
import { createUpdateController, type FoundUpdate } from "./updateController";
import { UpdateBadge } from "./UpdateNotice";

function controllerWith(found: FoundUpdate | null, downloads: string[]) {
  return createUpdateController({
    now: () => 0,
    check: async () => found && { ...found, download: async () => void downloads.push(found.version) },
    relaunch: async () => {},
    // The back end stays busy, so the update waits after its download.
    prepare: async () => null,
    sleep: () => new Promise(() => {}),
  });
}

const found: FoundUpdate = { version: "0.4.0", download: async () => {}, install: async () => {}, close: async () => {} };

beforeEach(() => {
  mockHost.reset();
  mainStore.getState().setLanguageMode("en");
});
afterEach(cleanup);

describe("update badge", () => {
  it("asks about a found update with No focused, and Yes starts the download", async () => {
    const downloads: string[] = [];
    const updates = controllerWith(found, downloads);
    render(<UpdateBadge updates={updates} />);
    expect(screen.queryByRole("button")).toBeNull();
    await act(() => updates.checkForUpdates("manual"));
    expect(screen.getByRole("dialog").textContent).toContain("Update to the latest version (v0.4.0)?");
    expect(document.activeElement?.textContent).toBe("No");
    fireEvent.click(screen.getByRole("button", { name: "Yes" }));
    await act(async () => {});
    expect(downloads).toEqual(["0.4.0"]);
    expect(screen.getByRole("button", { name: "The update will install after current operations finish" })).toBeTruthy();
  });

  it("opens its detail outside the status bar that would clip it, with the focus inside", async () => {
    const updates = controllerWith(found, []);
    render(
      <footer className="p-status-bar">
        <UpdateBadge updates={updates} />
      </footer>,
    );
    await act(() => updates.checkForUpdates("manual"));
    const dialog = screen.getByRole("dialog");
    expect(dialog.closest(".p-status-bar")).toBeNull();
    // Tab stays among the question's two buttons.
    const yes = screen.getByRole("button", { name: "Yes" });
    const no = screen.getByRole("button", { name: "No" });
    fireEvent.keyDown(no, { key: "Tab" });
    expect(document.activeElement).toBe(yes);
    fireEvent.keyDown(yes, { key: "Tab", shiftKey: true });
    expect(document.activeElement).toBe(no);
    // Waiting after its download, the badge opens a panel, which takes the focus; Escape gives it back.
    fireEvent.click(yes);
    await act(async () => {});
    const badge = screen.getByRole("button", { name: "The update will install after current operations finish" });
    fireEvent.click(badge);
    const panel = screen.getByRole("region", { name: "Update details" });
    expect(panel.closest(".p-status-bar")).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Release notes" }));
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(screen.queryByRole("region")).toBeNull();
    expect(document.activeElement).toBe(badge);
  });

  it("shows a manual check's answer in a dialog that Close dismisses, and Escape closes the detail", async () => {
    const updates = controllerWith(null, []);
    render(<UpdateBadge updates={updates} />);
    await act(() => updates.checkForUpdates("manual"));
    expect(screen.getByRole("dialog").textContent).toContain("You are up to date");
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "You are up to date" }));
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(screen.queryByRole("button")).toBeNull();
  });

  it.each([
    [
      "this copy of the program belongs to an installed package and is updated with it through the system's package manager (apt, for example): /usr/lib/quorvel/orbisk",
      ["This copy of Quorvel was installed as a package. Update it through your package manager, such as apt", "このQuorvelはパッケージとしてインストールされています。apt などのパッケージマネージャーで更新してください"],
    ],
    ["The signature verification failed", []],
  ])("shows why the download failed, in either language: %s", async (reason, advice) => {
    const updates = createUpdateController({
      now: () => 0,
      check: async () => ({ ...found, download: () => Promise.reject(reason) }),
      relaunch: async () => {},
      prepare: async () => null,
      sleep: async () => {},
    });
    render(<UpdateBadge updates={updates} />);
    await act(() => updates.checkForUpdates("manual"));
    fireEvent.click(screen.getByRole("button", { name: "Yes" }));
    await act(async () => {});
    const generic = "Could not complete the update. Check again manually or visit the download page";
    fireEvent.click(screen.getByRole("button", { name: generic }));
    const panel = screen.getByRole("region", { name: "Update details" });
    expect(panel.textContent).toContain(`Reason: ${reason}`);
    if (advice.length) expect(panel.textContent).toContain(advice[0]);
    else expect(panel.textContent).not.toContain("package manager");
    act(() => mainStore.getState().setLanguageMode("ja"));
    const shown = screen.getByRole("region", { name: "アップデートの詳細" }).textContent;
    expect(shown).toContain(`理由: ${reason}`);
    if (advice.length) expect(shown).toContain(advice[1]);
  });

  it("keeps the window's shortcuts away while its dialog is open, even from a key aimed behind it", async () => {
    const updates = controllerWith(found, []);
    render(<UpdateBadge updates={updates} />);
    await act(() => updates.checkForUpdates("manual"));
    const shortcut = vi.fn();
    window.addEventListener("keydown", shortcut);
    fireEvent.keyDown(screen.getByRole("button", { name: "No" }), { key: "3" });
    // A press on the overlay took the focus out of the dialog.
    (document.activeElement as HTMLElement).blur();
    fireEvent.keyDown(document.body, { key: "3" });
    window.removeEventListener("keydown", shortcut);
    expect(shortcut).not.toHaveBeenCalled();
    expect(screen.getByRole("dialog")).toBeTruthy();
  });
});
