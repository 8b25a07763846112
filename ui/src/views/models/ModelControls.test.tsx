import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { LANGUAGE_MODE_KEY } from "../../i18n/language";
import { mockHost } from "../../platform/mock";
import { mainStore } from "../../stores/mainStore";
import { ModelControls } from "./ModelControls";
import { modelSizeMb } from "./modelSize";

const SIZE = 88532934;
let downloaded: boolean;
let finishDownload: ((failure?: string) => void) | null;
let progress: ((percent: number) => void) | null;

beforeEach(() => {
  mockHost.reset("settings");
  localStorage.setItem(LANGUAGE_MODE_KEY, "en");
  mainStore.getState().setLanguageMode("en");
  downloaded = false;
  finishDownload = null;
  progress = null;
  mockHost.onInvoke((command, args) => {
    switch (command) {
      case "get_ai_model_status":
        return { downloaded, sizeBytes: SIZE };
      case "download_ai_model":
        progress = (percent) => (args.onProgress as { onmessage: (p: number) => void }).onmessage(percent);
        return new Promise((resolve, reject) => {
          finishDownload = (failure) => (failure ? reject(failure) : ((downloaded = true), resolve(null)));
        });
      case "cancel_ai_model_download":
        finishDownload?.("モデルのダウンロードを中止しました");
        return null;
      default:
        throw `unexpected ${command}`;
    }
  });
});

afterEach(cleanup);

describe("model controls", () => {
  it("offers the download with the size, shows its progress and cancels it", async () => {
    expect(modelSizeMb(SIZE)).toBe(84);
    render(<ModelControls />);
    await screen.findByText("Not downloaded (about 84 MB, fetched from Hugging Face on first use)");
    fireEvent.click(screen.getByRole("button", { name: "Download now" }));
    await screen.findByText("Downloading… 0%");
    act(() => progress!(37));
    await screen.findByText("Downloading… 37%");
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await screen.findByText("モデルのダウンロードを中止しました");
    expect(screen.getByRole("button", { name: "Download now" })).toBeTruthy();
  });

  it("shows the downloaded state without a button once the download succeeds", async () => {
    render(<ModelControls />);
    fireEvent.click(await screen.findByRole("button", { name: "Download now" }));
    await waitFor(() => expect(finishDownload).not.toBeNull());
    act(() => finishDownload!());
    await screen.findByText("Downloaded (DINOv2-small)");
    expect(screen.queryByRole("button")).toBeNull();
  });
});
