import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Thumbnail } from "../../api/commands";
import { cellGeometry } from "../../components/thumbnailGeometry";
import { ThumbnailQueue } from "./thumbnailQueue";
import { useThumbnail } from "./useThumbnail";
import { deferred } from "../../test/support";

function fakeFetch() {
  const calls: { path: string; regenerate: boolean; reply: ReturnType<typeof deferred<Thumbnail>> }[] = [];
  let running = 0;
  let most = 0;
  const fetch = (path: string, regenerate: boolean) => {
    running += 1;
    most = Math.max(most, running);
    const reply = deferred<Thumbnail>();
    calls.push({ path, regenerate, reply });
    return reply.promise.finally(() => (running -= 1));
  };
  return { calls, fetch, most: () => most };
}

const thumb = (path: string): Thumbnail => ({ path: `/cache/thumb-${path.slice(1)}.jpg`, width: 640, height: 427 });
const settle = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("thumbnail queue", () => {
  it("runs at most 4 calls, shares equal requests and drops requests nobody needs before they start", async () => {
    const { calls, fetch, most } = fakeFetch();
    const queue = new ThumbnailQueue(fetch);
    const handles = Array.from({ length: 10 }, (_, i) => queue.request(`/p/${i}.jpg`));
    const shared = queue.request("/p/0.jpg");
    expect(calls.map((c) => c.path)).toEqual(["/p/0.jpg", "/p/1.jpg", "/p/2.jpg", "/p/3.jpg"]);

    // Cells scrolled away before their call started leave the queue; a running call is never aborted.
    for (const handle of handles.slice(1, 8)) handle.cancel();
    handles[1].cancel();
    expect(queue.queued).toBe(2);
    calls[0].reply.resolve(thumb("/p/0.jpg"));
    await expect(shared.promise).resolves.toEqual(thumb("/p/0.jpg"));
    await expect(handles[0].promise).resolves.toEqual(thumb("/p/0.jpg"));
    await settle();
    expect(calls.map((c) => c.path).slice(4)).toEqual(["/p/8.jpg"]);
    for (const call of calls.slice(1)) call.reply.resolve(thumb(call.path));
    await settle();
    expect(calls.map((c) => c.path).slice(4)).toEqual(["/p/8.jpg", "/p/9.jpg"]);
    expect(most()).toBe(4);
  });

  it("tries a failed request again on the next request, and keeps a settled answer only while subscribed", async () => {
    const { calls, fetch } = fakeFetch();
    const queue = new ThumbnailQueue(fetch);
    const first = queue.request("/p/a.jpg");
    calls[0].reply.reject("decode failed");
    await expect(first.promise).rejects.toBe("decode failed");
    const second = queue.request("/p/a.jpg");
    expect(calls).toHaveLength(2);
    calls[1].reply.resolve(thumb("/p/a.jpg"));
    await second.promise;
    await settle();
    // Still subscribed: shared without a call. Once every handle is gone, asked again.
    const third = queue.request("/p/a.jpg");
    expect(calls).toHaveLength(2);
    second.cancel();
    third.cancel();
    first.cancel();
    queue.request("/p/a.jpg");
    expect(calls).toHaveLength(3);
    // A regenerating request is a request of its own.
    queue.request("/p/a.jpg", true);
    expect(calls.map((c) => c.regenerate)).toEqual([false, false, false, true]);
  });
});

function Probe({ path, queue }: { path: string; queue: ThumbnailQueue }) {
  const { thumbnail, onError } = useThumbnail(path, queue);
  return thumbnail ? <img data-testid="thumb" src={thumbnail.url} onError={onError} alt="" /> : <span data-testid="empty" />;
}

describe("thumbnail hook", () => {
  it("rebuilds a thumbnail whose file fails to load after 150 ms and again after 300 ms, then stays empty", async () => {
    vi.useFakeTimers();
    const { calls, fetch } = fakeFetch();
    const queue = new ThumbnailQueue(fetch);
    const view = render(<Probe path="/p/a.jpg" queue={queue} />);
    calls[0].reply.resolve(thumb("/p/a.jpg"));
    await act(() => vi.advanceTimersByTimeAsync(0));
    const img = view.getByTestId("thumb") as HTMLImageElement;
    expect(img.getAttribute("src")).toBe(`asset://localhost/${encodeURIComponent("/cache/thumb-p/a.jpg.jpg")}?retry=0`);

    fireEvent.error(img);
    expect(view.getByTestId("empty")).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(149));
    expect(calls).toHaveLength(1);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(calls[1].regenerate).toBe(true);
    calls[1].reply.resolve(thumb("/p/a.jpg"));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(view.getByTestId("thumb").getAttribute("src")).toMatch(/\?retry=1$/);

    fireEvent.error(view.getByTestId("thumb"));
    await act(() => vi.advanceTimersByTimeAsync(299));
    expect(calls).toHaveLength(2);
    await act(() => vi.advanceTimersByTimeAsync(1));
    calls[2].reply.reject("still broken");
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(calls).toHaveLength(3);
    expect(view.getByTestId("empty")).toBeTruthy();
  });

  it("cancels its request and retry timer when the cell goes", async () => {
    vi.useFakeTimers();
    const { calls, fetch } = fakeFetch();
    const queue = new ThumbnailQueue(fetch, 1);
    queue.request("/p/busy.jpg");
    const view = render(<Probe path="/p/a.jpg" queue={queue} />);
    expect(queue.queued).toBe(1);
    view.unmount();
    expect(queue.queued).toBe(0);
    calls[0].reply.resolve(thumb("/p/busy.jpg"));
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(calls).toHaveLength(1);
  });
});

describe("cell geometry", () => {
  it("fits the turned image into the cell", () => {
    const wide = cellGeometry({ size: 100, natural: { w: 400, h: 200 }, orientationRotation: 0, rotation: 0, fillRotation: true, crop: null })!;
    expect(wide.frame).toEqual({ left: 0, top: 25, width: 100, height: 50 });
    const turned = cellGeometry({ size: 100, natural: { w: 400, h: 200 }, orientationRotation: -90, rotation: 0, fillRotation: true, crop: null })!;
    expect(turned.frame).toEqual({ left: 25, top: 0, width: 50, height: 100 });
    // The element keeps the file's own shape and covers the frame once turned about its centre.
    expect(turned.image).toEqual({ left: -25, top: 25, width: 100, height: 50 });
    expect(turned.transform).toBe("rotate(270deg) scale(1)");
  });

  it("shows exactly the cropped part of an image turned by 90 degrees, filling its frame", () => {
    // A 400 × 200 file turned to 200 wide and 400 high; the crop takes its lower half.
    const g = cellGeometry({
      size: 100,
      natural: { w: 400, h: 200 },
      orientationRotation: 90,
      rotation: 0,
      fillRotation: true,
      crop: { x: 0, y: 0.5, width: 1, height: 0.5 },
    })!;
    expect(g.frame).toEqual({ left: 0, top: 0, width: 100, height: 100 });
    // The turned image is 100 × 200 at k = 0.5, moved up by half its height.
    const box = { left: 0, top: -100, width: 100, height: 200 };
    expect(g.image).toEqual({ left: box.left - 50, top: box.top + 50, width: 200, height: 100 });
    // The element's centre is the box's centre, so the turned element covers the box.
    expect(g.image.left + g.image.width / 2).toBe(box.left + box.width / 2);
    expect(g.image.top + g.image.height / 2).toBe(box.top + box.height / 2);
    expect(g.cropped).toBe(true);
  });

  it("zooms a freely rotated image to cover its frame unless fill rotation is off", () => {
    const base = { size: 100, natural: { w: 100, h: 100 }, orientationRotation: 0, crop: null };
    const rotated = cellGeometry({ ...base, rotation: 30, fillRotation: true })!;
    const scale = Math.cos(Math.PI / 6) + Math.sin(Math.PI / 6);
    expect(rotated.transform).toBe(`rotate(30deg) scale(${scale})`);
    expect(cellGeometry({ ...base, rotation: 30, fillRotation: false })!.transform).toBe("rotate(30deg) scale(1)");
    expect(cellGeometry({ ...base, natural: null, rotation: 0, fillRotation: true })).toBeNull();
  });
});
