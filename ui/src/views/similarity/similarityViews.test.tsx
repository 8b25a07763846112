import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { mainStore } from "../../stores/mainStore";
import { initialProgressState, progressStore } from "../../stores/progressStore";
import { GroupingControls } from "./GroupingControls";
import { SimilaritySettingsTab } from "./SimilaritySettingsTab";
import { SIMILARITY_SETTINGS_KEY } from "./similaritySettings";

const browse = (paths: string[]) =>
  mainStore.getState().setBrowse({ dir: "/p", parent: null, subdirs: [], paths, fingerprint: "f" });

beforeEach(() => {
  localStorage.clear();
  mainStore.getState().setLanguageMode("en");
  browse([]);
  progressStore.setState(initialProgressState());
});
afterEach(cleanup);

describe("grouping controls", () => {
  it("follows the listing, the groups and a running grouping", () => {
    render(<GroupingControls />);
    act(() => browse(["/p/a.jpg"]));
    expect((screen.getByText("Group Similar") as HTMLButtonElement).disabled).toBe(true);
    act(() => browse(["/p/a.jpg", "/p/b.jpg"]));
    expect((screen.getByTitle("Group Similar Photos") as HTMLButtonElement).disabled).toBe(false);
    act(() => mainStore.getState().applySimilarGroups([["/p/a.jpg", "/p/b.jpg"]]));
    expect(screen.getByTitle("Ungroup").textContent).toBe("Clear");
    act(() => progressStore.getState().setGrouping(true));
    expect(screen.getAllByText("Cancel")).toHaveLength(1);
    expect((screen.getByLabelText("Similarity Mode") as HTMLSelectElement).disabled).toBe(true);
  });

  it("keeps the condition fields within their limits", () => {
    render(<GroupingControls />);
    fireEvent.click(screen.getByLabelText("Grouping conditions"));
    const seconds = screen.getByLabelText("sec") as HTMLInputElement;
    fireEvent.change(seconds, { target: { value: "75" } });
    expect(seconds.value).toBe("59");
    fireEvent.click(screen.getByLabelText("Location"));
    const metres = screen.getByLabelText("m") as HTMLInputElement;
    fireEvent.change(metres, { target: { value: "-3" } });
    expect(metres.value).toBe("1");
    const windowKeys: string[] = [];
    const shortcuts = (event: KeyboardEvent) => windowKeys.push(event.key);
    window.addEventListener("keydown", shortcuts);
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(screen.queryByLabelText("sec")).toBeNull();
    expect(windowKeys).toEqual([]);
    window.removeEventListener("keydown", shortcuts);
  });
});

describe("similarity settings tab", () => {
  it("converts thresholds, applies, and resets to the stored defaults", () => {
    render(<SimilaritySettingsTab />);
    expect((screen.getByLabelText("Exact Match Similarity Algorithm") as HTMLSelectElement).disabled).toBe(true);
    const apply = screen.getByText("Apply") as HTMLButtonElement;
    expect(apply.disabled).toBe(true);
    fireEvent.change(screen.getByLabelText("Fast Hash Precision"), { target: { value: "16" } });
    expect((screen.getByLabelText("Fast Similarity Threshold") as HTMLInputElement).value).toBe("56");
    expect(screen.getByText("/ 256")).toBeTruthy();
    fireEvent.click(apply);
    expect(JSON.parse(localStorage.getItem(SIMILARITY_SETTINGS_KEY)!).standard).toEqual({
      algorithm: "dHash",
      hashSize: 16,
      threshold: 56,
    });
    fireEvent.click(screen.getByText("Reset Defaults"));
    expect(JSON.parse(localStorage.getItem(SIMILARITY_SETTINGS_KEY)!).standard.threshold).toBe(14);
    expect((screen.getByLabelText("Standard Hash Precision") as HTMLSelectElement).disabled).toBe(true);
  });
});
