import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LANGUAGE_MODE_KEY } from "../../i18n/language";
import { mockHost } from "../../platform/mock";
import { CACHE_CONFIG_KEY } from "../../shell/cacheConfig";
import { readUpdateSettings, UPDATE_SETTINGS_KEY } from "../../shell/updateSettings";
import { mainStore } from "../../stores/mainStore";
import { SimilaritySettingsTab } from "../similarity/SimilaritySettingsTab";
import { slots } from "../slots";
import { SettingsView } from "./SettingsView";
import { cacheFolderIn, formatCacheSize, parseLimit } from "./settingsStorage";

interface Backend {
  stats: { sizeBytes: number; fileCount: number };
  location: { currentDirectory: string; defaultDirectory: string; pendingDirectory: string | null };
  refuseLocation: string | null;
  picked: string | null;
}

let backend: Backend;

function answer(command: string, args: Record<string, unknown>): unknown {
  switch (command) {
    case "set_cache_config":
    case "update_menu_language":
    case "clear_cache":
      if (command === "clear_cache") backend.stats = { sizeBytes: 0, fileCount: 0 };
      return null;
    case "get_cache_stats":
      return backend.stats;
    case "get_cache_location":
      return backend.location;
    case "set_cache_location":
      if (backend.refuseLocation) throw backend.refuseLocation;
      backend.location = { ...backend.location, pendingDirectory: args.directory === null ? backend.location.defaultDirectory : cacheFolderIn(String(args.directory)) };
      return backend.location;
    case "pick_directory":
      return backend.picked;
    default:
      throw `unexpected ${command}`;
  }
}

const calls = (name: string) => mockHost.calls.filter((c) => c.command === name).map((c) => c.args);

beforeEach(() => {
  mockHost.reset("settings");
  localStorage.clear();
  localStorage.setItem(LANGUAGE_MODE_KEY, "en");
  backend = {
    stats: { sizeBytes: 1_572_864, fileCount: 3 },
    location: { currentDirectory: "/tmp/orbisk-cache", defaultDirectory: "/tmp/orbisk-cache", pendingDirectory: null },
    refuseLocation: null,
    picked: "/data",
  };
  mockHost.onInvoke(answer);
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("settings storage rules", () => {
  it("reads typed limits as decimal integers of at least 0, without the field's maximum", () => {
    const cases: [string, number][] = [["", 0], ["-5", 0], ["150000", 150000], ["12abc", 12], ["abc", 0], ["7.9", 7]];
    for (const [text, value] of cases) expect(parseLimit(text), text).toBe(value);
  });

  it("shows sizes in MB below 1024 MiB and in GB from there", () => {
    expect(formatCacheSize(0)).toBe("0 MB");
    expect(formatCacheSize(1_572_864)).toBe("1.5 MB");
    expect(formatCacheSize(1_073_741_824)).toBe("1.00 GB");
  });

  it("reads update preferences leniently", () => {
    const cases: [string | null, { notifications: boolean; autoUpdate: boolean }][] = [
      [null, { notifications: true, autoUpdate: false }],
      ["not json", { notifications: true, autoUpdate: false }],
      ['{"notifications":false,"autoUpdate":true}', { notifications: false, autoUpdate: true }],
      ['{"notifications":0,"autoUpdate":"true"}', { notifications: true, autoUpdate: false }],
    ];
    for (const [stored, expected] of cases) {
      if (stored === null) localStorage.removeItem(UPDATE_SETTINGS_KEY);
      else localStorage.setItem(UPDATE_SETTINGS_KEY, stored);
      expect(readUpdateSettings(), String(stored)).toEqual(expected);
    }
  });
});

describe("settings window", () => {
  it("sends the default limits at start and shows them", async () => {
    render(<SettingsView />);
    expect(calls("set_cache_config")[0]).toEqual({ maxSizeMb: 2048, maxAgeDays: 30 });
    expect((screen.getByLabelText("Max Size") as HTMLInputElement).value).toBe("2048");
    expect((screen.getByLabelText("Retention Period") as HTMLInputElement).value).toBe("30");
    await screen.findByText("1.5 MB");
  });

  it("applies a chosen location with the current limits and stores them", async () => {
    render(<SettingsView />);
    const choose = await screen.findByRole("button", { name: "Choose folder" });
    await waitFor(() => expect((choose as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(choose);
    await screen.findByText("Selected location (not applied): /data/orbisk-cache");
    fireEvent.click(screen.getByRole("button", { name: "Apply" }));
    await screen.findByText("Location after next launch: /data/orbisk-cache");
    expect(calls("set_cache_location")).toEqual([{ directory: "/data" }]);
    expect(calls("set_cache_config")).toHaveLength(2);
    expect(JSON.parse(localStorage.getItem(CACHE_CONFIG_KEY)!)).toEqual({ maxSizeMb: 2048, maxAgeDays: 30 });
  });

  it("stops at a refused location: no limits sent, the selection kept", async () => {
    backend.refuseLocation = "キャッシュの保存先に書き込めません";
    render(<SettingsView />);
    const choose = await screen.findByRole("button", { name: "Choose folder" });
    await waitFor(() => expect((choose as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(choose);
    await screen.findByText(/Selected location/);
    fireEvent.change(screen.getByLabelText("Max Size"), { target: { value: "-3" } });
    fireEvent.click(screen.getByRole("button", { name: "Apply" }));
    expect((await screen.findByRole("alert")).textContent).toBe("キャッシュの保存先に書き込めません");
    expect(calls("set_cache_config")).toHaveLength(1);
    expect(localStorage.getItem(CACHE_CONFIG_KEY)).toBeNull();
    expect(screen.getByText("Selected location (not applied): /data/orbisk-cache")).toBeTruthy();
    expect((screen.getByLabelText("Max Size") as HTMLInputElement).value).toBe("0");
  });

  it("disables clearing for an empty cache", async () => {
    render(<SettingsView />);
    const clear = (await screen.findByRole("button", { name: "Clear Cache" })) as HTMLButtonElement;
    expect(clear.disabled).toBe(false);
    fireEvent.click(clear);
    await screen.findByText("0 MB");
    expect((screen.getByRole("button", { name: "Clear Cache" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("switches the language, stores it and tells every window", async () => {
    render(<SettingsView />);
    fireEvent.click(screen.getByRole("tab", { name: "Language" }));
    fireEvent.click(screen.getByLabelText("Japanese"));
    expect(localStorage.getItem(LANGUAGE_MODE_KEY)).toBe("ja");
    expect(mainStore.getState().languageMode).toBe("ja");
    expect(mockHost.emitted).toContainEqual({ target: null, event: "language-mode-changed", payload: "ja" });
    await screen.findByRole("tab", { name: "言語" });
  });

  it("keeps the update box unchanged and says so when storage refuses the write", () => {
    render(<SettingsView />);
    fireEvent.click(screen.getByRole("tab", { name: "Updates" }));
    const auto = screen.getByLabelText("Automatically update to the latest version") as HTMLInputElement;
    fireEvent.click(auto);
    expect(auto.checked).toBe(true);
    expect(JSON.parse(localStorage.getItem(UPDATE_SETTINGS_KEY)!)).toEqual({ notifications: true, autoUpdate: true });
    const refuse = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("QuotaExceededError");
    });
    act(() => {
      fireEvent.click(screen.getByLabelText("Receive update notifications"));
    });
    refuse.mockRestore();
    expect((screen.getByLabelText("Receive update notifications") as HTMLInputElement).checked).toBe(true);
    expect(screen.getByRole("alert").textContent).toBe("Could not save settings.");
  });

  it("marks the keyboard tab's body and stores the auto-advance flag", () => {
    render(<SettingsView />);
    fireEvent.click(screen.getByRole("tab", { name: "Keyboard" }));
    expect(screen.getByRole("tabpanel").className).toContain("p-settings__body--keyboard");
    fireEvent.click(screen.getByRole("checkbox"));
    expect(localStorage.getItem("quorvel:selection-auto-advance")).toBe("true");
  });

  it("shows the similarity tab's notes and model licences once", () => {
    const registered = slots.settingsSimilarity;
    slots.settingsSimilarity = SimilaritySettingsTab;
    try {
      render(<SettingsView />);
      fireEvent.click(screen.getByRole("tab", { name: "Similarity" }));
      expect(screen.getAllByText(/^Algorithm: Fast uses perceptual hashes/)).toHaveLength(1);
      expect(screen.getAllByText("AI models in use and licenses (click to show the full text)")).toHaveLength(1);
      expect(screen.getAllByText(/— BSD 3-Clause License$/)).toHaveLength(1);
      expect(screen.getAllByText(/— Apache License 2.0$/)).toHaveLength(1);
    } finally {
      slots.settingsSimilarity = registered;
    }
  });
});
