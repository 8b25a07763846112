import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { mockHost } from "../../platform/mock";
import { initialMainState, mainStore } from "../../stores/mainStore";
import { emptyMeta, type ImageMeta } from "../../stores/meta";
import { PreviewView } from "./PreviewView";

const VIEW = { width: 1200, height: 600 };

beforeAll(() => {
  Object.defineProperty(HTMLElement.prototype, "clientWidth", {
    configurable: true,
    get(this: HTMLElement) {
      return this.classList.contains("p-preview") ? VIEW.width : 0;
    },
  });
  Object.defineProperty(HTMLElement.prototype, "clientHeight", {
    configurable: true,
    get(this: HTMLElement) {
      return this.classList.contains("p-preview") ? VIEW.height : 0;
    },
  });
});

afterAll(() => {
  // The measured sizes come from Element.prototype again.
  delete (HTMLElement.prototype as { clientWidth?: number }).clientWidth;
  delete (HTMLElement.prototype as { clientHeight?: number }).clientHeight;
});

const flush = () =>
  act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });

function show(paths: string[], meta: Record<string, Partial<ImageMeta>> = {}, extra: Partial<ReturnType<typeof initialMainState>> = {}) {
  mainStore.setState({
    ...initialMainState(),
    paths,
    currentIndex: 0,
    languageMode: "ja",
    metaByPath: new Map(Object.entries(meta).map(([path, patch]) => [path, { ...emptyMeta(), ...patch }])),
    ...extra,
  });
}

async function measure(w: number, h: number) {
  const loader = document.querySelector(".p-preview__loader") as HTMLImageElement;
  expect(loader).toBeTruthy();
  Object.defineProperty(loader, "naturalWidth", { value: w });
  Object.defineProperty(loader, "naturalHeight", { value: h });
  fireEvent.load(loader);
  await flush();
}

const picture = () => document.querySelector(".p-preview__picture") as HTMLImageElement;
const clip = () => document.querySelector(".p-preview__clip") as HTMLElement;
const zoomLabel = () => document.querySelector(".p-preview__zoom-label")!.textContent;

beforeEach(() => {
  mockHost.reset();
  mockHost.onInvoke((command, args) => (command === "decode_raw_for_display" ? `/cache/${String(args.imagePath).split("/").pop()}.jpg` : null));
});

afterEach(() => cleanup());

describe("viewer", () => {
  it("asks for a folder when there is no current image", () => {
    show([]);
    render(<PreviewView />);
    expect(screen.getByText("左のエクスプローラーからフォルダを選択してください")).toBeTruthy();
  });

  it("previews tone edits with a filter on a JPEG only; a RAW file's pixels come developed", async () => {
    const develop = { ...emptyMeta().develop, exposure: 1, highlights: 50 };
    show(["/p/a.jpg", "/p/b.CR2"], { "/p/a.jpg": { develop }, "/p/b.CR2": { develop } });
    render(<PreviewView />);
    await measure(3000, 2000);
    expect(picture().style.filter).toBe("brightness(1.800) contrast(1.150) saturate(1.000)");
    expect(mainStore.getState().imageNaturalSizeByPath.get("/p/a.jpg")).toEqual({ w: 3000, h: 2000 });

    act(() => mainStore.getState().setCurrentIndex(1));
    await flush();
    expect(picture()).toBeNull();
    await measure(3000, 2000);
    expect(picture().style.filter).toBe("brightness(1.000) contrast(1.000) saturate(1.000)");
  });

  it("frames a quarter-turned image by its inverted aspect and jumps to its natural pixels on Space", async () => {
    const transform = { ...emptyMeta().transform, orientationRotation: 90, rotation: 10, fillRotation: true };
    show(["/p/a.jpg"], { "/p/a.jpg": { transform } });
    render(<PreviewView />);
    await measure(3000, 2000);
    expect(clip().style.width).toBe("400px");
    expect(clip().style.height).toBe("600px");
    expect(clip().style.left).toBe("400px");
    // The element is laid out landscape about the frame's centre, then turned.
    expect(picture().style.width).toBe("600px");
    expect(picture().style.left).toBe("-100px");
    expect(picture().style.transform).toMatch(/^rotate\(100deg\) scale\(1\.245/);
    expect(zoomLabel()).toBe("フィット");

    fireEvent.keyDown(window, { code: "Space" });
    await flush();
    expect(zoomLabel()).toBe("100%");
    expect(clip().style.transform).toBe("translate(0px, 0px) scale(5)");
    expect(document.querySelector(".p-preview")!.classList.contains("p-preview--zoomed")).toBe(true);

    fireEvent.keyDown(window, { code: "Space" });
    await flush();
    expect(zoomLabel()).toBe("フィット");
  });

  it("stops at 8× and back at fit with the modifier keys", async () => {
    show(["/p/a.jpg"]);
    render(<PreviewView />);
    await measure(3000, 2000);
    for (let i = 0; i < 12; i++) fireEvent.keyDown(window, { code: "Equal", ctrlKey: true });
    await flush();
    const range = document.querySelector(".p-preview__zoom-range") as HTMLInputElement;
    expect(Number(range.value)).toBe(8);
    fireEvent.keyDown(window, { code: "Equal", ctrlKey: true });
    expect(Number(range.value)).toBe(8);
    fireEvent.keyDown(window, { code: "Minus", ctrlKey: true });
    expect(Number(range.value)).toBeCloseTo(6.4);
    fireEvent.keyDown(window, { code: "Digit0", ctrlKey: true });
    expect(Number(range.value)).toBe(1);
    expect(clip().style.transform).toBe("");
  });

  it("shows a crop through its frame, and the whole image with the overlay in crop mode", async () => {
    const crop = { x: 0.25, y: 0.25, width: 0.5, height: 0.5 };
    show(["/p/a.jpg"], { "/p/a.jpg": { transform: { ...emptyMeta().transform, crop } } });
    render(<PreviewView />);
    await measure(3000, 2000);
    expect(clip().style.width).toBe("900px");
    const box = document.querySelector(".p-preview__image-box") as HTMLElement;
    expect(box.style.width).toBe("1800px");
    expect(box.style.left).toBe("-450px");
    expect(document.querySelector(".p-crop-overlay")).toBeNull();

    act(() => mainStore.getState().setCropMode(true));
    expect(clip().style.width).toBe("900px");
    expect(document.querySelector(".p-preview__image-box")).toBeNull();
    expect(document.querySelector(".p-crop-overlay")).toBeTruthy();
    expect(screen.queryByLabelText("prev")).toBeNull();
  });
});
