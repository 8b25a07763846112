import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { mainStore } from "../stores/mainStore";
import { emptyMeta } from "../stores/meta";
import { initialProgressState, progressStore } from "../stores/progressStore";
import { saveFailureStore } from "../stores/saveFailures";
import { StatusBar, statusTasks, taskCount } from "./StatusBar";

beforeEach(() => {
  mainStore.getState().setLanguageMode("en");
  mainStore.getState().setBrowse({ dir: "/p", parent: null, subdirs: [], paths: [], fingerprint: "" });
  progressStore.setState(initialProgressState());
  saveFailureStore.getState().clearSaveFailures();
});
afterEach(cleanup);

describe("status bar", () => {
  it("counts images, checked images and edit targets", () => {
    render(<StatusBar />);
    expect(screen.getByText("画像なし")).toBeTruthy();
    act(() => {
      mainStore.getState().setBrowse({ dir: "/p", parent: null, subdirs: [], paths: ["a", "b", "c", "d", "e"], fingerprint: "" });
      mainStore.getState().setCurrentIndex(2);
      mainStore.getState().checkRange(["a", "b"]);
    });
    expect(screen.getByText("3 / 5 枚")).toBeTruthy();
    expect(screen.getByText("選択中: 2 枚")).toBeTruthy();
    expect(screen.getByText("Rating, label and pick status: apply to 1 photos").title).toBe("Undo once to restore all changes");
    act(() => mainStore.getState().setCurrentIndex(1));
    expect(screen.getByText("Rating, label and pick status: apply to 2 photos")).toBeTruthy();
  });

  it("gives the position of the photo the filter shows, in the whole listing, and none when it shows nothing", () => {
    render(<StatusBar />);
    act(() => {
      mainStore.getState().setBrowse({ dir: "/p", parent: null, subdirs: [], paths: ["a", "b", "c", "d"], fingerprint: "" });
      mainStore.getState().hydrateMetaBatch(new Map(["a", "b", "c", "d"].map((path) => [path, emptyMeta()])));
      mainStore.getState().mergeFocusWarnings({ c: true, d: true });
      mainStore.getState().setCurrentIndex(0);
      mainStore.getState().toggleFilterFocusWarning();
    });
    expect(screen.getByText("3 / 4 枚", { selector: ".p-status-bar__position" })).toBeTruthy();
    act(() => mainStore.getState().mergeFocusWarnings({ c: false, d: false }));
    expect(screen.getByText("画像なし", { selector: ".p-status-bar__position" })).toBeTruthy();
    act(() => mainStore.getState().toggleFilterFocusWarning());
  });

  it("lists the running tasks in order with their bars and counts", () => {
    render(<StatusBar />);
    act(() => {
      const id = progressStore.getState().beginScan("/p");
      progressStore.getState().setGrouping(true);
      progressStore.getState().setGroupingPercent(40);
      progressStore.getState().setMetadataProgress({ completed: 64, total: 130 });
      progressStore.getState().setModelDownloadPercent(7);
      void id;
    });
    const bars = screen.getAllByRole("progressbar");
    expect(bars.map((bar) => bar.getAttribute("aria-label"))).toEqual([
      "Scanning folders", "Downloading AI model", "Grouping similar photos", "Loading metadata",
    ]);
    expect(bars[0].hasAttribute("value")).toBe(false);
    expect(screen.getByText("40%")).toBeTruthy();
    expect(screen.getByText("64 / 130")).toBeTruthy();
    expect(screen.getByRole("status")).toBeTruthy();
  });

  it("shows a count only once a total is known", () => {
    const p = { ...initialProgressState(), focus: { completed: 2, total: 0 }, scan: { id: 1, dir: "/p", stage: "takenAt" as const, completed: 3, total: 9 } };
    expect(statusTasks(p).map((task) => [task.stage, taskCount(task)])).toEqual([["takenAt", "3 / 9"], ["focus", null]]);
  });

  it("names the image whose record could not be saved, in the window's language, until it is saved", () => {
    render(<StatusBar />);
    expect(screen.queryByRole("alert")).toBeNull();
    act(() => saveFailureStore.getState().recordSaveFailure("/p/a.jpg", "Permission denied (os error 13)"));
    expect(screen.getByRole("alert").textContent).toBe("Could not save the edits of a.jpg: Permission denied (os error 13)");
    act(() => {
      saveFailureStore.getState().recordSaveFailure("/p/b.jpg", "No space left on device (os error 28)");
      mainStore.getState().setLanguageMode("ja");
    });
    // The latest failure is named; the others are counted and listed in the tooltip.
    const notice = screen.getByRole("alert");
    expect(notice.textContent).toBe("b.jpg の編集内容を保存できませんでした: No space left on device (os error 28)+1");
    expect(notice.title).toBe("/p/a.jpg: Permission denied (os error 13)\n/p/b.jpg: No space left on device (os error 28)");
    act(() => saveFailureStore.getState().clearSaveFailure("/p/b.jpg"));
    act(() => saveFailureStore.getState().clearSaveFailure("/p/a.jpg"));
    expect(screen.queryByRole("alert")).toBeNull();
  });
});
