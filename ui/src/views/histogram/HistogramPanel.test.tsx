import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Histogram } from "../../api/commands";
import { mockHost } from "../../platform/mock";
import { initialMainState, mainStore } from "../../stores/mainStore";
import { emptyMeta } from "../../stores/meta";
import { HistogramPanel } from "./HistogramPanel";
import { channelPath, histogramPaths, histogramScale } from "./histogramPath";

const bins = (fill: (i: number) => number) => Array.from({ length: 256 }, (_, i) => fill(i));
const REPLY: Histogram = { r: bins(() => 10), g: bins(() => 5), b: bins(() => 1) };

let pending: { path: string; resolve: (h: Histogram) => void; reject: (e: string) => void }[] = [];

const histogramCalls = () => mockHost.calls.filter((c) => c.command === "compute_histogram");
const settle = () => act(async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
});

function show(paths: string[]) {
  mainStore.setState({ ...initialMainState(), languageMode: "ja", paths, metaByPath: new Map(paths.map((p) => [p, emptyMeta()])) });
}

beforeEach(() => {
  vi.useFakeTimers();
  pending = [];
  mockHost.reset();
  mockHost.onInvoke((command, args) =>
    command === "compute_histogram"
      ? new Promise<Histogram>((resolve, reject) => pending.push({ path: String(args.imagePath), resolve, reject }))
      : null,
  );
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("histogram curves", () => {
  it("scales by the inner bins only, so end bins of a black-and-white image rise beyond the box", () => {
    const data = { r: bins((i) => (i === 0 || i === 255 ? 5000 : 0)), g: bins(() => 0), b: bins(() => 0) };
    expect(histogramScale(data)).toBe(1);
    const path = histogramPaths(data).r;
    expect(path.startsWith("M0 64 L0 ")).toBe(true);
    expect(path).toContain("L1 64.0 L2 64.0");
    expect(path.endsWith("L255 64 Z")).toBe(true);
    expect(Number(/L0 (-?[\d.]+)/.exec(path)![1])).toBeLessThan(0);
  });

  it("places each bin on a log scale with one decimal", () => {
    const counts = bins((i) => (i === 128 ? 99 : 9));
    const scale = Math.log(100);
    expect(channelPath(counts, scale)).toContain("L128 0.0");
    expect(channelPath(counts, scale)).toContain(`L3 ${(64 - (Math.log(10) / scale) * 64).toFixed(1)}`);
  });
});

describe("histogram panel", () => {
  it("asks once after the edits have been still for 150 ms, and never for a mark change", async () => {
    show(["/p/a.jpg"]);
    render(<HistogramPanel />);
    for (const exposure of [0.1, 0.2, 0.3]) {
      act(() => mainStore.getState().setDevelopNoHistory("/p/a.jpg", { exposure }));
      act(() => vi.advanceTimersByTime(100));
    }
    expect(histogramCalls()).toHaveLength(0);
    act(() => vi.advanceTimersByTime(150));
    expect(histogramCalls()).toHaveLength(1);
    expect((histogramCalls()[0].args.sidecar as { develop: { exposure: number } }).develop.exposure).toBe(0.3);
    pending[0].resolve(REPLY);
    await settle();
    expect(document.querySelectorAll(".p-histogram-panel__channel")).toHaveLength(3);
    expect(document.querySelector(".p-histogram-panel__loading")).toBeNull();

    act(() => mainStore.getState().setRating("/p/a.jpg", 3));
    act(() => vi.advanceTimersByTime(1000));
    expect(histogramCalls()).toHaveLength(1);
  });

  it("uses only the answer for the image that stayed current, and clears the curves on a failure", async () => {
    show(["/p/a.jpg", "/p/b.jpg"]);
    render(<HistogramPanel />);
    act(() => vi.advanceTimersByTime(150));
    act(() => mainStore.getState().setCurrentIndex(1));
    act(() => vi.advanceTimersByTime(150));
    expect(pending.map((p) => p.path)).toEqual(["/p/a.jpg", "/p/b.jpg"]);
    pending[1].resolve(REPLY);
    await settle();
    pending[0].resolve({ r: bins(() => 0), g: bins(() => 0), b: bins(() => 0) });
    await settle();
    expect(document.querySelector(".p-histogram-panel__channel--r")!.getAttribute("d")).toBe(histogramPaths(REPLY).r);

    act(() => mainStore.getState().setDevelop("/p/b.jpg", { contrast: 10 }));
    act(() => vi.advanceTimersByTime(150));
    pending[2].reject("broken");
    await settle();
    expect(document.querySelector(".p-histogram-panel__channel")).toBeNull();
  });

  it("waits 350 ms for a NEF and sends Nikon requests one after another", async () => {
    show(["/p/a.nef"]);
    render(<HistogramPanel />);
    act(() => vi.advanceTimersByTime(200));
    await settle();
    expect(histogramCalls()).toHaveLength(0);
    act(() => vi.advanceTimersByTime(150));
    await settle();
    expect(histogramCalls()).toHaveLength(1);
    act(() => mainStore.getState().setDevelop("/p/a.nef", { nikon: { exposure: 1, whiteBalance: 1, pictureControl: 1, noiseReduction: 1, activeDLighting: 1 } }));
    act(() => vi.advanceTimersByTime(350));
    await settle();
    expect(histogramCalls()).toHaveLength(1);
    pending[0].resolve(REPLY);
    await settle();
    expect(histogramCalls()).toHaveLength(2);
  });
});
