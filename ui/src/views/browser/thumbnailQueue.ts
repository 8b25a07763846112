// The window's thumbnail requests: at most 4 `get_thumbnail` calls at once, equal requests
// share one call, and a request that no cell needs any more is dropped before it starts.

import { getThumbnail, type Thumbnail } from "../../api/commands";
import { deferred } from "../../lib/deferred";

export const THUMBNAIL_CONCURRENCY = 4;

export interface ThumbnailHandle {
  promise: Promise<Thumbnail>;
  cancel(): void;
}

interface Entry {
  key: string;
  path: string;
  regenerate: boolean;
  subscribers: number;
  started: boolean;
  settled: boolean;
  answer: Thumbnail | null;
  promise: Promise<Thumbnail>;
  resolve(value: Thumbnail): void;
  reject(reason: unknown): void;
}

export class ThumbnailQueue {
  private readonly entries = new Map<string, Entry>();
  private readonly waiting: Entry[] = [];
  private running = 0;

  constructor(
    private readonly fetch: (path: string, regenerate: boolean) => Promise<Thumbnail> = getThumbnail,
    private readonly limit = THUMBNAIL_CONCURRENCY,
  ) {}

  request(path: string, regenerate = false): ThumbnailHandle {
    const key = JSON.stringify([path, regenerate]);
    let entry = this.entries.get(key);
    if (!entry) {
      entry = this.createEntry(key, path, regenerate);
      this.entries.set(key, entry);
      this.waiting.push(entry);
    }
    entry.subscribers += 1;
    const subscribed = entry;
    this.pump();
    let cancelled = false;
    return {
      promise: subscribed.promise,
      cancel: () => {
        if (cancelled) return;
        cancelled = true;
        this.unsubscribe(subscribed);
      },
    };
  }

  /** The answer of a request still held by a cell, without asking (the viewer shows it while
   *  its own picture of the photo is on its way). */
  answered(path: string): Thumbnail | null {
    return this.entries.get(JSON.stringify([path, false]))?.answer ?? null;
  }

  /** Calls in flight (tests and diagnostics). */
  get inFlight(): number {
    return this.running;
  }

  get queued(): number {
    return this.waiting.length;
  }

  private createEntry(key: string, path: string, regenerate: boolean): Entry {
    const outcome = deferred<Thumbnail>();
    // A request whose every cell has gone still settles; nobody needs to hear of its failure.
    outcome.promise.catch(() => {});
    return { key, path, regenerate, subscribers: 0, started: false, settled: false, answer: null, ...outcome };
  }

  private forget(entry: Entry): void {
    if (this.entries.get(entry.key) === entry) this.entries.delete(entry.key);
  }

  private unsubscribe(entry: Entry): void {
    entry.subscribers -= 1;
    if (entry.subscribers > 0) return;
    if (!entry.started) {
      const at = this.waiting.indexOf(entry);
      if (at >= 0) this.waiting.splice(at, 1);
    }
    if (!entry.started || entry.settled) this.forget(entry);
  }

  private pump(): void {
    while (this.running < this.limit && this.waiting.length > 0) {
      const entry = this.waiting.shift()!;
      entry.started = true;
      this.running += 1;
      let call: Promise<Thumbnail>;
      try {
        call = this.fetch(entry.path, entry.regenerate);
      } catch (error) {
        call = Promise.reject(error);
      }
      call
        .then(
          (thumbnail) => {
            entry.answer = thumbnail;
            entry.resolve(thumbnail);
          },
          (error: unknown) => {
            // The next request of this image tries again.
            this.forget(entry);
            entry.reject(error);
          },
        )
        .finally(() => {
          entry.settled = true;
          this.running -= 1;
          if (entry.subscribers === 0) this.forget(entry);
          this.pump();
        });
    }
  }
}

/** This window's queue, shared by the grid, the filmstrip and the contact sheet. */
export const thumbnailQueue = new ThumbnailQueue();
