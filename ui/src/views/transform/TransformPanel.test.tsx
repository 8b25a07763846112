import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { mockHost } from "../../platform/mock";
import { setUpdateLock } from "../../shell/updateLock";
import { initialMainState, mainStore } from "../../stores/mainStore";
import { emptyMeta, type Crop } from "../../stores/meta";
import { CropOverlay } from "./CropOverlay";
import { TransformPanel } from "./TransformPanel";
import { flush } from "../../test/support";

const PATH = "/p/a.jpg";
let horizon: unknown = null;

function show(crop: Crop | null = null, orientationRotation = 0) {
  mainStore.setState({
    ...initialMainState(),
    languageMode: "ja",
    paths: [PATH],
    metaByPath: new Map([[PATH, { ...emptyMeta(), transform: { ...emptyMeta().transform, crop, orientationRotation } }]]),
    imageNaturalSizeByPath: new Map([[PATH, { w: 3000, h: 2000 }]]),
  });
}

const transform = () => mainStore.getState().metaByPath.get(PATH)!.transform;
const near = (crop: Crop | null, expected: Crop) => {
  expect(crop).not.toBeNull();
  for (const key of ["x", "y", "width", "height"] as const) expect(crop![key], key).toBeCloseTo(expected[key], 9);
};

beforeEach(() => {
  mockHost.reset();
  horizon = null;
  mockHost.onInvoke((command) => {
    if (command === "begin_update_job") return 7;
    if (command === "detect_horizon") {
      if (horizon instanceof Error) throw horizon.message;
      return horizon;
    }
    return null;
  });
});

afterEach(() => {
  cleanup();
  setUpdateLock(false);
});

describe("transform panel", () => {
  it.each([
    [1.24, 1.2],
    [1.25, 1.3],
    [-3.06, -3.1],
  ])("levels a detected %s as %s inside an update job", async (detected, stored) => {
    show();
    horizon = detected;
    render(<TransformPanel />);
    fireEvent.click(screen.getByText("自動水平"));
    await flush();
    expect(transform().rotation).toBe(stored);
    expect(mockHost.calls.map((c) => c.command)).toEqual(["begin_update_job", "detect_horizon", "end_update_job"]);
    expect(mockHost.calls[2].args).toEqual({ id: 7 });
  });

  it("says so when no horizon is found and keeps the rotation", async () => {
    show();
    render(<TransformPanel />);
    fireEvent.click(screen.getByText("自動水平"));
    await flush();
    expect(screen.getByText("傾きを検出できませんでした")).toBeTruthy();
    expect(transform().rotation).toBe(0);
  });

  it("starts crop mode with a centred crop of the chosen aspect, also on a turned image", () => {
    show();
    render(<TransformPanel />);
    fireEvent.change(screen.getByRole("combobox"), { target: { value: "1:1" } });
    fireEvent.click(screen.getByText("クロップ編集"));
    near(transform().crop, { x: 1 / 6, y: 0, width: 2 / 3, height: 1 });
    expect(mainStore.getState().cropMode).toBe(true);
    expect(screen.getByText("完了").className).toContain("p-transform-panel__crop-btn--active");
    cleanup();

    show(null, 90);
    mainStore.setState({ cropAspectKey: "1:1" });
    render(<TransformPanel />);
    fireEvent.click(screen.getByText("クロップ編集"));
    near(transform().crop, { x: 0, y: 1 / 6, width: 1, height: 2 / 3 });
  });

  it("never creates a crop for the original aspect, and fits an existing crop to a new one", () => {
    show();
    render(<TransformPanel />);
    fireEvent.click(screen.getByText("クロップ編集"));
    expect(transform().crop).toBeNull();
    expect(mainStore.getState().cropMode).toBe(true);

    act(() => mainStore.getState().setCrop(PATH, { x: 0.1, y: 0.1, width: 0.6, height: 0.6 }));
    const undoDepth = mainStore.getState().undoStack.length;
    fireEvent.change(screen.getByRole("combobox"), { target: { value: "3:2" } });
    near(transform().crop, { x: 0.1, y: 0.1, width: 0.6, height: 0.6 });
    fireEvent.change(screen.getByRole("combobox"), { target: { value: "1:1" } });
    near(transform().crop, { x: 0.1, y: 0, width: 0.6, height: 0.9 });
    expect(mainStore.getState().undoStack.length).toBe(undoDepth + 2);
    expect(screen.getByText("10%, 0% — 60×90%")).toBeTruthy();
  });

  it("clears the crop and leaves crop mode; the reset is disabled while nothing is changed", () => {
    show({ x: 0.1, y: 0.05, width: 0.8, height: 0.9 });
    mainStore.setState({ cropMode: true });
    render(<TransformPanel />);
    const reset = screen.getByText("補正をリセット") as HTMLButtonElement;
    expect(reset.disabled).toBe(false);
    fireEvent.click(screen.getByText("クリア"));
    expect(transform().crop).toBeNull();
    expect(mainStore.getState().cropMode).toBe(false);
    expect(screen.queryByText("クリア")).toBeNull();
    expect(reset.disabled).toBe(true);
  });

  it("makes one rotation drag one undo step", () => {
    show();
    render(<TransformPanel />);
    const slider = screen.getByRole("slider");
    fireEvent.pointerDown(slider);
    fireEvent.change(slider, { target: { value: "2.5" } });
    fireEvent.change(slider, { target: { value: "3.1" } });
    expect(transform().rotation).toBe(3.1);
    expect(screen.getByText("3.1°")).toBeTruthy();
    act(() => mainStore.getState().undo());
    expect(transform().rotation).toBe(0);
  });
});

describe("crop overlay", () => {
  function overlay(onChange: (crop: Crop) => void, aspectRatio: number | null = null) {
    render(<CropOverlay crop={{ x: 0.2, y: 0.2, width: 0.5, height: 0.5 }} onChange={onChange} interactive aspectRatio={aspectRatio} />);
    const root = document.querySelector(".p-crop-overlay") as HTMLElement;
    root.getBoundingClientRect = () => ({ left: 0, top: 0, width: 200, height: 100, right: 200, bottom: 100, x: 0, y: 0, toJSON: () => ({}) });
    return root;
  }

  it("drags a handle in fractions of its box and stops when the update lock comes on", () => {
    const seen: Crop[] = [];
    const root = overlay((crop) => seen.push(crop));
    const handle = root.querySelector('[data-handle="br"]')!;
    fireEvent.pointerDown(handle, { button: 0, clientX: 140, clientY: 70 });
    fireEvent.pointerMove(window, { clientX: 160, clientY: 80 });
    near(seen[0], { x: 0.2, y: 0.2, width: 0.6, height: 0.6 });
    act(() => setUpdateLock(true));
    fireEvent.pointerMove(window, { clientX: 180, clientY: 90 });
    expect(seen).toHaveLength(1);
  });

  it("moves the whole crop from anywhere else, ignoring the ratio", () => {
    const seen: Crop[] = [];
    const root = overlay((crop) => seen.push(crop), 3);
    fireEvent.pointerDown(root, { button: 0, clientX: 100, clientY: 50 });
    fireEvent.pointerMove(window, { clientX: 0, clientY: 60 });
    near(seen[0], { x: 0, y: 0.3, width: 0.5, height: 0.5 });
    fireEvent.pointerUp(window);
    fireEvent.pointerMove(window, { clientX: 10, clientY: 60 });
    expect(seen).toHaveLength(1);
  });
});
