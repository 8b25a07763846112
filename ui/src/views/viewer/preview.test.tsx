import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fileUrl } from "../../api/commands";
import { mockHost } from "../../platform/mock";
import { defaultDevelop, defaultNikonDevelop, type Develop, type NikonDevelop } from "../../stores/meta";
import {
  editedThumbnailUrl,
  requestEditedThumbnail,
  resetEditedThumbnails,
  setEditedThumbnailsEnabled,
  setThumbnailJobFactory,
  startEditedThumbnails,
  EDITED_THUMBNAIL_LIMIT,
} from "./editedThumbnails";
import { fittedSize, makeRawThumbnail, pngSize, type DecodedImage } from "./rawThumbnailCore";
import { useDisplayImage } from "./useDisplayImage";
import { forgetStandInsForTests, hasStandIn, requestStandIn, standInCovers, standInSide, type StandIn } from "./standIn";
import { createPreloader } from "./useImagePreloader";

const commands = () => mockHost.calls.map((call) => call.command);

beforeEach(() => {
  localStorage.clear();
  mockHost.reset();
  mockHost.onInvoke((command, args) => {
    const path = String(args.imagePath);
    if (command === "decode_raw_for_display") return `/cache/display-${path.split("/").pop()}.jpg`;
    if (command === "develop_generic_preview") return `/cache/generic-preview-${path.split("/").pop()}.png`;
    if (command === "develop_nikon_preview") return `/cache/nikon-${path.split("/").pop()}.png`;
    return null;
  });
  vi.useFakeTimers();
});

afterEach(() => {
  cleanup();
  resetEditedThumbnails();
  setThumbnailJobFactory(null);
  vi.useRealTimers();
});

interface ViewerProps {
  path: string | null;
  nikon?: NikonDevelop | null;
  develop?: Develop | null;
}

const seen: { url: string | null; errors: (string | null)[]; busy: boolean[] } = { url: null, errors: [], busy: [] };

function Viewer({ path, nikon = null, develop = null }: ViewerProps) {
  seen.url = useDisplayImage(
    path,
    nikon,
    (error) => seen.errors.push(error),
    null,
    (busy) => seen.busy.push(busy),
    false,
    develop,
  );
  return null;
}

const flush = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));

describe("useDisplayImage", () => {
  it("shows a JPEG at once, without a command", async () => {
    render(<Viewer path="/p/a.jpg" />);
    expect(seen.url).toBe(fileUrl("/p/a.jpg"));
    await flush(1000);
    expect(commands()).toEqual([]);
  });

  it("shows a TIFF only once its display file is there", async () => {
    render(<Viewer path="/p/a.tif" />);
    expect(seen.url).toBeNull();
    await flush();
    expect(seen.url).toBe(fileUrl("/cache/display-a.tif.jpg"));
    expect(mockHost.calls).toEqual([{ command: "decode_raw_for_display", args: { imagePath: "/p/a.tif", transform: null } }]);
  });

  it("develops a NEF only when its Nikon settings differ from as shot, 350 ms after the last change", async () => {
    const view = render(<Viewer path="/p/a.nef" nikon={defaultNikonDevelop()} develop={defaultDevelop()} />);
    await flush(1000);
    expect(commands()).toEqual(["decode_raw_for_display"]);
    expect(seen.url).toBe(fileUrl("/cache/display-a.nef.jpg"));

    view.rerender(<Viewer path="/p/a.nef" nikon={{ ...defaultNikonDevelop(), exposure: 0.3 }} develop={defaultDevelop()} />);
    await flush(200);
    view.rerender(<Viewer path="/p/a.nef" nikon={{ ...defaultNikonDevelop(), exposure: 0.7 }} develop={defaultDevelop()} />);
    await flush(349);
    expect(commands()).toEqual(["decode_raw_for_display"]);
    // The display file stays while developing.
    expect(seen.url).toBe(fileUrl("/cache/display-a.nef.jpg"));
    expect(seen.busy.at(-1)).toBe(true);
    await flush(1);
    expect(mockHost.calls.at(-1)).toEqual({
      command: "develop_nikon_preview",
      args: { imagePath: "/p/a.nef", settings: { ...defaultNikonDevelop(), exposure: 0.7 }, transform: null, fullResolution: false },
    });
    expect(seen.url).toBe(fileUrl("/cache/nikon-a.nef.png"));
    expect(seen.busy.at(-1)).toBe(false);
  });

  it("shows a CR2's display file first, then one generic development for two quick edits", async () => {
    const view = render(<Viewer path="/p/a.cr2" develop={defaultDevelop()} />);
    await flush();
    expect(seen.url).toBe(fileUrl("/cache/display-a.cr2.jpg"));
    view.rerender(<Viewer path="/p/a.cr2" develop={{ ...defaultDevelop(), exposure: 0.5 }} />);
    await flush(100);
    view.rerender(<Viewer path="/p/a.cr2" develop={{ ...defaultDevelop(), exposure: 1 }} />);
    await flush(350);
    expect(commands()).toEqual(["decode_raw_for_display", "develop_generic_preview"]);
    expect(mockHost.calls.at(-1)!.args).toEqual({ imagePath: "/p/a.cr2", develop: { ...defaultDevelop(), exposure: 1 }, transform: null });
    expect(seen.url).toBe(fileUrl("/cache/generic-preview-a.cr2.png"));
  });

  it("never hands out the previous image's URL under a new path, not even for one render", async () => {
    const answered: [string | null, string | null][] = [];
    function Recorder({ path }: { path: string }) {
      answered.push([path, useDisplayImage(path, null, () => {}, null, () => {})]);
      return null;
    }
    const view = render(<Recorder path="/p/a.jpg" />);
    view.rerender(<Recorder path="/p/b.jpg" />);
    view.rerender(<Recorder path="/p/c.tif" />);
    await flush();
    for (const [path, url] of answered) expect([null, fileUrl(path!), fileUrl("/cache/display-c.tif.jpg")]).toContain(url);
    expect(answered.filter(([path]) => path === "/p/b.jpg").every(([, url]) => url === fileUrl("/p/b.jpg"))).toBe(true);
    expect(answered.at(-1)).toEqual(["/p/c.tif", fileUrl("/cache/display-c.tif.jpg")]);
  });

  it("passes a failure to the error callback and keeps the last URL", async () => {
    mockHost.onInvoke(() => Promise.reject("RAW decode: unsupported"));
    render(<Viewer path="/p/a.heic" />);
    await flush();
    expect(seen.url).toBeNull();
    expect(seen.errors.at(-1)).toBe("RAW decode: unsupported");
  });
});

describe("preloader", () => {
  it("preloads five images on each side, converted files through their display file, and keeps at most 32", async () => {
    const decoded: string[] = [];
    const images: HTMLImageElement[] = [];
    const preloader = createPreloader(
      async (path) => {
        decoded.push(path);
        return `/cache/${path.slice(3)}.jpg`;
      },
      () => {
        const image = document.createElement("img");
        images.push(image);
        return image;
      },
    );
    const paths = Array.from({ length: 200 }, (_, i) => `/p/${i}.${i === 47 ? "nef" : i === 52 ? "tif" : "jpg"}`);
    preloader.preload(paths, 50);
    await flush();
    expect(preloader.cachedPaths.sort()).toEqual(paths.slice(45, 56).sort());
    expect(decoded.sort()).toEqual(["/p/47.nef", "/p/52.tif"]);
    expect(images.find((image) => image.src.includes(encodeURIComponent("/p/52.tif")))).toBeUndefined();

    for (let index = 60; index < 120; index += 10) preloader.preload(paths, index);
    await flush();
    expect(preloader.cachedPaths).toHaveLength(32);
    expect(preloader.cachedPaths.at(-1)).toBe("/p/115.jpg");
    // Dropped elements stop loading.
    expect(images.filter((image) => image.getAttribute("src") === "").length).toBe(images.length - 32);
  });
});

describe("stand-in sizes", () => {
  it.each([
    [{ width: 0, height: 0 }, 1, null],
    [{ width: 820, height: 570 }, 1, 1024],
    [{ width: 1360, height: 840 }, 1, 1536],
    [{ width: 1360, height: 840 }, 2, 3072],
    [{ width: 2560, height: 1300 }, 2, null],
  ])("a view of %o at pixel ratio %d takes stand-ins of side %s", (view, ratio, side) => {
    expect(standInSide(view, ratio)).toBe(side);
  });

  it("makes stand-ins of JPEG display files only, and uses them while the picture needs no more pixels", () => {
    expect(["a.jpg", "b.JPEG", "c.nef", "d.tif", "e.heic"].every(hasStandIn)).toBe(true);
    expect(["f.png", "g.webp"].some(hasStandIn)).toBe(false);
    expect(standInCovers(1024, { width: 1024, height: 683 }, 1)).toBe(true);
    expect(standInCovers(1024, { width: 683, height: 1025 }, 1)).toBe(false);
    expect(standInCovers(2048, { width: 1024, height: 683 }, 2)).toBe(true);
  });
});

describe("preloader with stand-ins", () => {
  it("preloads the neighbours' stand-ins nearest first, two at a time, and decodes them ahead", async () => {
    const asked: string[] = [];
    const answers = new Map<string, () => void>();
    const decoded: string[] = [];
    const preloader = createPreloader(
      async () => {
        throw new Error("no display file is needed");
      },
      () => {
        const image = document.createElement("img");
        image.decode = () => (decoded.push(image.getAttribute("src")!), Promise.resolve());
        return image;
      },
      (path, side) => {
        asked.push(`${path.slice(3)}@${side}`);
        const promise = new Promise<StandIn>((resolve) =>
          answers.set(path, () => resolve({ url: fileUrl(`/cache/screen-${path.slice(3)}`), width: 6000, height: 4000 })),
        );
        return { promise, cancel: () => {} };
      },
    );
    const paths = Array.from({ length: 20 }, (_, i) => `/p/${i}.${i === 9 ? "png" : i === 11 ? "nef" : "jpg"}`);
    preloader.preload(paths, 10, 1024);
    // The current photo first, then the next one: a PNG is its own picture and needs no request.
    expect(asked).toEqual(["10.jpg@1024", "11.nef@1024"]);
    expect(preloader.cachedPaths).toEqual(["/p/9.png"]);
    answers.get("/p/11.nef")!();
    await flush();
    expect(asked.at(-1)).toBe("12.jpg@1024");
    expect(decoded).toEqual([fileUrl("/cache/screen-11.nef")]);
    for (let round = 0; round < 10; round++) {
      for (const [path, answer] of answers) if (!preloader.cachedPaths.includes(path)) answer();
      await flush();
    }
    expect(asked.map((a) => Number(a.split(".")[0]))).toEqual([10, 11, 12, 8, 13, 7, 14, 6, 15, 5]);
    expect(preloader.cachedPaths.sort()).toEqual(paths.slice(5, 16).sort());

    // Stepping back: the earlier neighbour goes before the later one.
    preloader.preload(paths, 9, 1024);
    await flush();
    expect(asked.slice(-1)).toEqual(["4.jpg@1024"]);
  });
});

describe("preloader behind the current photo", () => {
  it("starts no preload while the photo in view waits for its picture, then goes on in the direction of the last step", async () => {
    const asked: string[] = [];
    const preloader = createPreloader(
      async () => "/unused",
      () => document.createElement("img"),
      (path) => (asked.push(path.slice(3)), { promise: new Promise<StandIn>(() => {}), cancel: () => {} }),
    );
    const paths = Array.from({ length: 20 }, (_, i) => `/p/${i}.jpg`);
    for (const index of [10, 9, 8]) preloader.preload(paths, index, 1024, true);
    await flush();
    expect(asked).toEqual([]);
    // Its picture came: the neighbours follow, the earlier ones first after steps back.
    preloader.preload(paths, 8, 1024, false);
    expect(asked).toEqual(["8.jpg", "7.jpg"]);
  });
});

describe("stand-in calls", () => {
  it("runs at most three at once, the preloader's only while one is left for the view, the view's newest first, and drops one nobody needs before it starts", async () => {
    forgetStandInsForTests();
    const answers = new Map<string, () => void>();
    mockHost.onInvoke((command, args) => {
      const path = String(args.imagePath);
      if (command !== "get_thumbnail") return null;
      return new Promise((resolve) => answers.set(path, () => resolve({ path: `/cache/screen-${path.slice(3)}`, width: 6000, height: 4000 })));
    });
    const called = () => mockHost.calls.map((c) => String(c.args.imagePath).slice(3));
    const preloads = ["1.jpg", "2.jpg", "3.jpg"].map((n) => requestStandIn(`/p/${n}`, 1024));
    await flush();
    expect(called()).toEqual(["1.jpg", "2.jpg"]);
    // The view's photo takes the call left for it; photos it passes wait, and the one it has left
    // before a call was free is never asked for.
    const views = ["4.jpg", "5.jpg", "6.jpg"].map((n) => requestStandIn(`/p/${n}`, 1024, true));
    views[1].cancel();
    await flush();
    expect(called()).toEqual(["1.jpg", "2.jpg", "4.jpg"]);
    answers.get("/p/1.jpg")!();
    await flush();
    expect(called().at(-1)).toBe("6.jpg");
    // The preloader starts a call only while one more is left for the view.
    answers.get("/p/4.jpg")!();
    await flush();
    expect(called().at(-1)).toBe("6.jpg");
    answers.get("/p/2.jpg")!();
    await flush();
    expect(called().at(-1)).toBe("3.jpg");
    expect(called()).not.toContain("5.jpg");
    // An equal request shares the call, and the preloader takes a remembered answer without one.
    answers.get("/p/6.jpg")!();
    await flush();
    expect(await requestStandIn("/p/6.jpg", 1024).promise).toEqual({ url: fileUrl("/cache/screen-6.jpg"), width: 6000, height: 4000 });
    expect(called().filter((n) => n === "6.jpg")).toHaveLength(1);
    expect(preloads).toHaveLength(3);
  });
});

describe("preloader passed by a held key", () => {
  it("lets go of stand-ins asked for but not begun once their photos leave the neighbourhood", async () => {
    const asked: string[] = [];
    const cancelled: string[] = [];
    const preloader = createPreloader(
      async () => "/unused",
      () => document.createElement("img"),
      (path) => (asked.push(path.slice(3)), { promise: new Promise<StandIn>(() => {}), cancel: () => cancelled.push(path.slice(3)) }),
    );
    const paths = Array.from({ length: 40 }, (_, i) => `/p/${i}.jpg`);
    preloader.preload(paths, 10, 1024);
    expect(asked).toEqual(["10.jpg", "11.jpg"]);
    // Still near: kept. Left behind: let go, and the new neighbours are asked for.
    preloader.preload(paths, 14, 1024);
    expect(cancelled).toEqual([]);
    preloader.preload(paths, 20, 1024);
    expect(cancelled).toEqual(["10.jpg", "11.jpg"]);
    expect(asked.slice(2)).toEqual(["20.jpg", "21.jpg"]);
  });
});

describe("edited RAW thumbnails", () => {
  function jobs() {
    const started: { source: string; done(blob: Blob | null): void; stopped: boolean }[] = [];
    setThumbnailJobFactory((source, done) => {
      const job = { source, done, stopped: false };
      started.push(job);
      return { terminate: () => (job.stopped = true) };
    });
    return started;
  }

  it("does nothing while the setting is off", async () => {
    const started = jobs();
    requestEditedThumbnail("/p/a.cr2", defaultDevelop(), "asset://x");
    await flush(5000);
    expect(started).toEqual([]);
  });

  it("starts the job after a second without input and restarts it on input", async () => {
    const stop = startEditedThumbnails(window);
    const started = jobs();
    setEditedThumbnailsEnabled(true);
    const develop = { ...defaultDevelop(), exposure: 1 };
    requestEditedThumbnail("/p/a.cr2", develop, "asset://preview");
    await flush(900);
    window.dispatchEvent(new Event("pointermove"));
    await flush(900);
    expect(started).toEqual([]);
    await flush(100);
    expect(started).toHaveLength(1);
    window.dispatchEvent(new Event("keydown"));
    expect(started[0].stopped).toBe(true);
    await flush(1000);
    expect(started).toHaveLength(2);
    started[1].done(new Blob(["png"]));
    expect(editedThumbnailUrl("/p/a.cr2", develop)).toMatch(/^blob:/);
    expect(editedThumbnailUrl("/p/a.cr2", defaultDevelop())).toBeNull();

    // The same develop and source is not made again; turning the setting off forgets everything.
    requestEditedThumbnail("/p/a.cr2", develop, "asset://preview");
    await flush(2000);
    expect(started).toHaveLength(2);
    setEditedThumbnailsEnabled(false);
    expect(editedThumbnailUrl("/p/a.cr2", develop)).toBeNull();
    stop();
  });

  it("keeps at most 32 thumbnails", async () => {
    const started = jobs();
    setEditedThumbnailsEnabled(true);
    for (let i = 0; i < EDITED_THUMBNAIL_LIMIT + 1; i++) {
      requestEditedThumbnail(`/p/${i}.cr2`, defaultDevelop(), `asset://${i}`);
      await flush(1000);
      started.at(-1)!.done(new Blob(["png"]));
    }
    expect(editedThumbnailUrl("/p/0.cr2", defaultDevelop())).toBeNull();
    expect(editedThumbnailUrl("/p/1.cr2", defaultDevelop())).not.toBeNull();
  });
});

describe("RAW thumbnail worker", () => {
  const png = (width: number, height: number) => {
    const bytes = new Uint8Array(32);
    bytes.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    new DataView(bytes.buffer).setUint32(16, width);
    new DataView(bytes.buffer).setUint32(20, height);
    return bytes;
  };

  it("reads a PNG's size and scales to at most 640 pixels without enlarging", () => {
    expect(pngSize(png(6000, 4000))).toEqual({ width: 6000, height: 4000 });
    expect(pngSize(png(0, 4000))).toBeNull();
    expect(pngSize(new Uint8Array([0xff, 0xd8, 0xff]))).toBeNull();
    expect(fittedSize(6000, 4000)).toEqual({ width: 640, height: 427 });
    expect(fittedSize(300, 200)).toEqual({ width: 300, height: 200 });
    expect(fittedSize(5000, 1)).toEqual({ width: 640, height: 1 });
  });

  it("decodes a PNG straight to the small size, releases the image and answers null on failure", async () => {
    const decodes: ({ width: number; height: number } | null)[] = [];
    let closed = 0;
    const rendered: string[] = [];
    const surface = {
      decode: async (_data: Blob, size: { width: number; height: number } | null): Promise<DecodedImage> => {
        decodes.push(size);
        return { width: size?.width ?? 800, height: size?.height ?? 600, close: () => (closed += 1) };
      },
      render: async (_image: DecodedImage, width: number, height: number) => {
        rendered.push(`${width}x${height}`);
        return new Blob(["png"]);
      },
    };
    const respond = (body: Uint8Array, ok = true) => async () => new Response(ok ? (body as BodyInit) : null, { status: ok ? 200 : 404 });
    const blob = await makeRawThumbnail("asset://a", surface, respond(png(6000, 4000)));
    expect(decodes).toEqual([{ width: 640, height: 427 }]);
    expect(blob).toBeInstanceOf(Blob);
    const jpeg = await makeRawThumbnail("asset://b", surface, respond(new Uint8Array([0xff, 0xd8, 0xff, 0xe0])));
    expect(decodes.at(-1)).toBeNull();
    expect(jpeg).toBeInstanceOf(Blob);
    expect(rendered).toEqual(["640x427", "640x480"]);
    expect(closed).toBe(2);
    expect(await makeRawThumbnail("asset://c", surface, respond(png(10, 10), false))).toBeNull();
  });
});
