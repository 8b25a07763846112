import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { fileUrl } from "../../api/commands";
import { mockHost } from "../../platform/mock";
import { initialMainState, mainStore } from "../../stores/mainStore";
import { emptyMeta, type ImageMeta } from "../../stores/meta";
import { PreviewView } from "./PreviewView";
import { useImagesForFullPictureTests } from "./fullPicture";
import { PREPARE_AFTER_MS } from "./usePictureSource";
import { forgetStandInsForTests, STAND_IN_AFTER_MS } from "./standIn";
import { thumbnailQueue } from "../browser/thumbnailQueue";
import { flush } from "../../test/support";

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

// The photos' shown sizes, which the stand-in answers carry.
let sizes: Record<string, [number, number]> = {};
const name = (path: string) => path.split("/").pop();
const standInOf = (path: string) => `/cache/screen-${name(path)}.jpg`;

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

/** The hidden loader of a photo without a stand-in reports its natural size. */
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
const stored = (path: string) => mainStore.getState().imageNaturalSizeByPath.get(path);

beforeEach(() => {
  mockHost.reset();
  forgetStandInsForTests();
  sizes = { "/p/a.jpg": [3000, 2000], "/p/b.CR2": [3000, 2000], "/p/tall.jpg": [2000, 3000] };
  mockHost.onInvoke((command, args) => {
    const path = String(args.imagePath);
    if (command === "decode_raw_for_display") return `/cache/${name(path)}.jpg`;
    if (command === "get_thumbnail" && args.size === 1536 && sizes[path]) {
      const [width, height] = sizes[path];
      return { path: standInOf(path), width, height };
    }
    return null;
  });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  useImagesForFullPictureTests(() => new Image());
});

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
    await flush();
    expect(picture().style.filter).toBe("brightness(1.800) contrast(1.150) saturate(1.000)");
    expect(stored("/p/a.jpg")).toEqual({ w: 3000, h: 2000 });

    act(() => mainStore.getState().setCurrentIndex(1));
    await flush();
    expect(picture().style.filter).toBe("brightness(1.000) contrast(1.000) saturate(1.000)");
  });

  it("frames a photo that fits the view from its stand-in, and shows the file itself once zoomed in", async () => {
    show(["/p/a.jpg"]);
    render(<PreviewView />);
    // Nothing is shown before the photo's size is known.
    expect(picture()).toBeNull();
    await flush();
    expect(document.querySelector(".p-preview__loader")).toBeNull();
    expect(clip().style.width).toBe("900px");
    expect(picture().getAttribute("src")).toBe(fileUrl(standInOf("/p/a.jpg")));
    expect(picture().dataset.path).toBe("/p/a.jpg");
    expect(picture().hasAttribute("data-stand-in")).toBe(true);

    fireEvent.keyDown(window, { code: "Space" });
    await flush();
    expect(zoomLabel()).toBe("100%");
    expect(picture().getAttribute("src")).toBe(fileUrl("/p/a.jpg"));
    expect(picture().hasAttribute("data-stand-in")).toBe(false);
  });

  it("decodes the file of the photo the user rests on off screen, shows it at once on Space, and lets it go on the next step", async () => {
    vi.useFakeTimers();
    const made: { image: HTMLImageElement; decoded: () => void }[] = [];
    useImagesForFullPictureTests(() => {
      const image = document.createElement("img");
      let decoded = () => {};
      image.decode = () => new Promise<void>((resolve) => (decoded = resolve));
      made.push({ image, decoded: () => decoded() });
      return image;
    });
    const rest = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
    show(["/p/a.jpg", "/p/tall.jpg"]);
    render(<PreviewView />);
    await flush();
    expect(picture().hasAttribute("data-stand-in")).toBe(true);

    // Stepping on sooner than the rest (a held arrow key) loads no file.
    await rest(PREPARE_AFTER_MS - 50);
    act(() => mainStore.getState().step(1));
    await flush();
    await rest(PREPARE_AFTER_MS - 50);
    expect(made).toEqual([]);
    await rest(100);
    expect(made.map((m) => m.image.getAttribute("src"))).toEqual([fileUrl("/p/tall.jpg")]);
    made[0].decoded();
    await flush();
    // The stand-in stays on screen meanwhile.
    expect(picture().getAttribute("src")).toBe(fileUrl(standInOf("/p/tall.jpg")));

    // Decoded ahead: Space shows the file itself in the same frame, without waiting for anything.
    fireEvent.keyDown(window, { code: "Space" });
    expect(picture().getAttribute("src")).toBe(fileUrl("/p/tall.jpg"));
    expect(picture().hasAttribute("data-stand-in")).toBe(false);
    fireEvent.keyDown(window, { code: "Space" });

    act(() => mainStore.getState().step(-1));
    await flush();
    // The photo left behind stops loading and lets its pixels go.
    expect(made[0].image.getAttribute("src")).toBe("");
    expect(picture().getAttribute("src")).toBe(fileUrl(standInOf("/p/a.jpg")));
  });

  it("shows the strip's thumbnail of a photo while its stand-in is on its way, asks for the stand-in only after a held key's step, and swaps it in decoded", async () => {
    vi.useFakeTimers();
    const standIns = new Map<string, () => void>();
    mockHost.onInvoke((command, args) => {
      const path = String(args.imagePath);
      if (command === "get_thumbnail" && args.size === undefined) return { path: `/cache/thumb-${name(path)}.png`, width: 6000, height: 4000 };
      if (command === "get_thumbnail" && args.size === 1536)
        return new Promise((resolve) => standIns.set(path, () => resolve({ path: standInOf(path), width: 6000, height: 4000 })));
      return null;
    });
    const asked = (path: string) => mockHost.calls.filter((c) => c.command === "get_thumbnail" && c.args.size === 1536 && c.args.imagePath === path).length;
    const rest = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
    const paths = ["a", "b", "c", "d", "e", "f", "g", "h"].map((n) => `/p/${n}.jpg`);
    // The strip's cells hold the thumbnails of every photo but the first.
    const cells = paths.slice(1).map((path) => thumbnailQueue.request(path));
    await flush();
    show(paths);
    render(<PreviewView />);
    await flush();
    // Without a thumbnail, the photo's stand-in is asked for at once.
    expect(asked("/p/a.jpg")).toBe(1);
    standIns.get("/p/a.jpg")!();
    await flush();

    // Stepping faster than a held key's pause: each photo shows its thumbnail, framed by its own
    // size, and the view asks for no stand-in of the photos it passes.
    for (const path of paths.slice(1, 6)) {
      act(() => mainStore.getState().step(1));
      await flush();
      expect(picture().getAttribute("src")).toBe(`${fileUrl(`/cache/thumb-${name(path)}.png`)}?retry=0`);
      expect(picture().dataset.path).toBe(path);
      expect(picture().hasAttribute("data-stand-in")).toBe(true);
      expect(clip().style.width).toBe("900px");
      await rest(STAND_IN_AFTER_MS - 40);
    }
    expect(paths.slice(3, 6).map(asked)).toEqual([0, 0, 0]);

    // Resting on f: its stand-in is asked for, and replaces the thumbnail once decoded.
    await rest(40);
    expect(asked("/p/f.jpg")).toBe(1);
    standIns.get("/p/f.jpg")!();
    await flush();
    expect(picture().getAttribute("src")).toBe(fileUrl(standInOf("/p/f.jpg")));
    for (const cell of cells) cell.cancel();
  });

  it("holds the neighbours' preloads while the file of the photo the user rests on is being prepared", async () => {
    vi.useFakeTimers();
    const made: (() => void)[] = [];
    useImagesForFullPictureTests(() => {
      const image = document.createElement("img");
      image.decode = () => new Promise<void>((resolve) => made.push(resolve));
      return image;
    });
    const answers = new Map<string, () => void>();
    mockHost.onInvoke((command, args) => {
      const path = String(args.imagePath);
      if (command !== "get_thumbnail" || args.size !== 1536) return null;
      const answer = { path: standInOf(path), width: 6000, height: 4000 };
      return path === "/p/rest0.jpg" ? answer : new Promise((resolve) => answers.set(path, () => resolve(answer)));
    });
    const asked = () => mockHost.calls.filter((c) => c.args.size === 1536).map((c) => name(String(c.args.imagePath)));
    const rest = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
    show(Array.from({ length: 5 }, (_, i) => `/p/rest${i}.jpg`));
    render(<PreviewView />);
    await flush();
    expect(asked()).toEqual(["rest0.jpg", "rest1.jpg", "rest2.jpg"]);
    await rest(PREPARE_AFTER_MS);
    expect(made).toHaveLength(1);
    // A neighbour's answer starts no other preload while the file is decoded...
    answers.get("/p/rest1.jpg")!();
    await flush();
    expect(asked()).toHaveLength(3);
    // ...and the preloader goes on once it is.
    made[0]();
    await flush();
    expect(asked().at(-1)).toBe("rest3.jpg");
  });

  it("says why on every road that shows nothing: the back end's word, else the web view's failure", async () => {
    sizes["/p/head.jpg"] = [800, 600];
    show(["/p/text.png", "/p/cut.jpg", "/p/head.jpg", "/p/a.jpg"]);
    mockHost.onInvoke((command, args) => {
      if (command === "get_thumbnail" && args.imagePath === "/p/cut.jpg") throw "Premature end of JPEG file";
      if (command === "get_thumbnail" && sizes[String(args.imagePath)]) {
        const [width, height] = sizes[String(args.imagePath)];
        return { path: standInOf(String(args.imagePath)), width, height };
      }
      return null;
    });
    render(<PreviewView />);
    const alert = () => screen.queryByRole("alert")?.textContent ?? null;
    // A text file under a picture's name: the hidden loader fails to decode it.
    await flush();
    expect(alert()).toBeNull();
    fireEvent.error(document.querySelector(".p-preview__loader")!);
    expect(alert()).toBe("画像を表示できません");

    // The head of a large JPEG, which the web view paints as nothing: the back end says why.
    act(() => mainStore.getState().step(1));
    await flush();
    expect(alert()).toBe("Premature end of JPEG file");

    // A stand-in that the web view cannot decode.
    act(() => mainStore.getState().step(1));
    await flush();
    expect(alert()).toBeNull();
    fireEvent.error(picture());
    expect(alert()).toBe("画像を表示できません");

    act(() => mainStore.getState().step(1));
    await flush();
    expect(picture().dataset.path).toBe("/p/a.jpg");
    expect(alert()).toBeNull();
  });

  it("never frames a new image by the previous one's size", async () => {
    show(["/p/a.jpg", "/p/tall.jpg", "/p/wide.png", "/p/tall.png"]);
    render(<PreviewView />);
    await flush();
    expect(clip().style.width).toBe("900px");

    act(() => mainStore.getState().step(1));
    // Until its own size is known the new image is not shown at all.
    expect(picture()?.dataset.path ?? "/p/tall.jpg").toBe("/p/tall.jpg");
    await flush();
    expect(clip().style.width).toBe("400px");
    expect(stored("/p/tall.jpg")).toEqual({ w: 2000, h: 3000 });

    // Files without a stand-in are measured by the hidden loader, from their own source only.
    act(() => mainStore.getState().step(1));
    expect(picture()).toBeNull();
    expect((document.querySelector(".p-preview__loader") as HTMLImageElement).getAttribute("src")).toBe(fileUrl("/p/wide.png"));
    await measure(3000, 2000);
    act(() => mainStore.getState().step(1));
    const loader = document.querySelector(".p-preview__loader") as HTMLImageElement;
    expect(loader.getAttribute("src")).toBe(fileUrl("/p/tall.png"));
    await measure(2000, 3000);
    expect(clip().style.width).toBe("400px");
    expect(stored("/p/wide.png")).toEqual({ w: 3000, h: 2000 });
    expect(stored("/p/tall.png")).toEqual({ w: 2000, h: 3000 });
  });

  it("frames a quarter-turned image by its inverted aspect and jumps to its natural pixels on Space", async () => {
    const transform = { ...emptyMeta().transform, orientationRotation: 90, rotation: 10, fillRotation: true };
    show(["/p/a.jpg"], { "/p/a.jpg": { transform } });
    render(<PreviewView />);
    await flush();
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
    await flush();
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

  it("shows a crop through its frame, and the whole image inset from the view's edges with the overlay in crop mode", async () => {
    const crop = { x: 0.25, y: 0.25, width: 0.5, height: 0.5 };
    show(["/p/a.jpg"], { "/p/a.jpg": { transform: { ...emptyMeta().transform, crop } } });
    render(<PreviewView />);
    await flush();
    expect(clip().style.width).toBe("900px");
    const box = document.querySelector(".p-preview__image-box") as HTMLElement;
    expect(box.style.width).toBe("1800px");
    expect(box.style.left).toBe("-450px");
    // Enlarged past the stand-in's size, the crop shows the file itself.
    expect(picture().getAttribute("src")).toBe(fileUrl("/p/a.jpg"));
    expect(document.querySelector(".p-crop-overlay")).toBeNull();

    act(() => mainStore.getState().setCropMode(true));
    // 1200 × 600 less 16 px on every side: 568 high, 852 wide, centred.
    expect(clip().style.height).toBe("568px");
    expect(clip().style.width).toBe("852px");
    expect(clip().style.top).toBe("16px");
    expect(document.querySelector(".p-preview__image-box")).toBeNull();
    const overlayBox = document.querySelector(".p-preview__crop-box") as HTMLElement;
    expect(overlayBox.parentElement!.classList.contains("p-preview")).toBe(true);
    expect(overlayBox.style.width).toBe("852px");
    expect(overlayBox.querySelector(".p-crop-overlay")).toBeTruthy();
    expect(screen.queryByLabelText("prev")).toBeNull();
  });
});
