// Screen-sized stand-ins: for a photo larger than the view, the back end's JPEG of the view's size
// (a DCT-scaled decode of the displayable file, cached like the thumbnails), which the web view
// decodes and paints in a few milliseconds where the photo itself would take the better part of a
// second. The answer also carries the photo's own size, so the viewer frames it before any pixel
// arrives. Where the user zooms in, the viewer shows the file itself.

import { useEffect, useRef, useState } from "react";
import { fileUrl, getScreenPreview } from "../../api/commands";
import { deferred } from "../../lib/deferred";
import { errorText } from "../../lib/errorText";
import { loadOffScreen } from "../../lib/offScreenImage";
import { needsConversion } from "./useDisplayImage";

/** Stand-in long sides come in steps, so that nearby view sizes share one cache file. */
export const STAND_IN_STEP = 512;
export const STAND_IN_MIN_SIDE = 1024;
export const STAND_IN_MAX_SIDE = 4096;
const ANSWER_LIMIT = 64;

export interface StandIn {
  url: string;
  /** The photo's own size as shown (after its orientation), not the stand-in's. */
  width: number;
  height: number;
}

export interface Size {
  width: number;
  height: number;
}

/** The stand-in long side for a view: its long side in device pixels rounded up to a step, or
 *  null when the view is not measured yet or larger than any stand-in. */
export function standInSide(view: Size, pixelRatio = globalThis.devicePixelRatio || 1): number | null {
  const needed = Math.ceil(Math.max(view.width, view.height) * pixelRatio);
  if (!(needed > 0)) return null;
  const side = Math.max(STAND_IN_MIN_SIDE, Math.ceil(needed / STAND_IN_STEP) * STAND_IN_STEP);
  return side <= STAND_IN_MAX_SIDE ? side : null;
}

/** Photos whose displayable file is a JPEG: JPEG files, and RAW, TIFF, AVIF and HEIF files through
 *  their display JPEG. PNG and WebP files are shown as they are. */
export function hasStandIn(path: string): boolean {
  return /\.jpe?g$/i.test(path) || needsConversion(path);
}

/** Whether a picture of this many CSS pixels across its long side is sharp from a stand-in. */
export function standInCovers(side: number, pictureSize: Size, pixelRatio = globalThis.devicePixelRatio || 1): boolean {
  return Math.max(pictureSize.width, pictureSize.height) * pixelRatio <= side;
}

/** Stand-in calls to the back end at one time. However small the stand-in, the back end reads the
 *  whole of a photo's entropy-coded data (a tenth of a second of one core for 24 megapixels), so
 *  more calls at once only share the cores: the photo in view would wait for all of them. */
export const STAND_IN_CALLS = 3;
/** The preloader starts a call only while fewer than this many run: one is always left for the photo in view. */
export const PRELOAD_CALLS = 2;

const keyOf = (path: string, side: number) => JSON.stringify([path, side]);
// Least recently answered first.
const answers = new Map<string, StandIn>();

/** One back-end call, shared by every equal request while it waits or runs. */
interface Call {
  key: string;
  path: string;
  side: number;
  views: number;
  preloads: number;
  /** When the view last asked for it: the newest request of the view goes first. */
  viewAsked: number;
  started: boolean;
  promise: Promise<StandIn>;
  resolve(standIn: StandIn): void;
  reject(reason: unknown): void;
}

const calls = new Map<string, Call>();
// Calls not started yet, in the order the preloader asked for them.
let waiting: Call[] = [];
let running = 0;
let asked = 0;
// Calls of an earlier test run no longer count.
let generation = 0;

export interface StandInRequest {
  promise: Promise<StandIn>;
  /** The requester no longer needs the answer: a call that nobody needs any more is dropped
   *  before it starts (the promise then never settles). */
  cancel(): void;
}

/** The last answer for a photo at a side, without asking. */
export function knownStandIn(path: string, side: number): StandIn | null {
  return answers.get(keyOf(path, side)) ?? null;
}

function next(): Call | undefined {
  // The view's newest request first; the preloader's in the order it asked, while it has a call to spare.
  let view: Call | undefined;
  for (const call of waiting) if (call.views > 0 && (!view || call.viewAsked > view.viewAsked)) view = call;
  if (view) return view;
  return running < PRELOAD_CALLS ? waiting[0] : undefined;
}

function pump(): void {
  for (;;) {
    const started = running < STAND_IN_CALLS ? next() : undefined;
    if (!started) return;
    waiting = waiting.filter((c) => c !== started);
    started.started = true;
    running++;
    const mine = generation;
    getScreenPreview(started.path, started.side)
      .then((answer) => {
        const standIn = { url: fileUrl(answer.path), width: answer.width, height: answer.height };
        answers.delete(started.key);
        answers.set(started.key, standIn);
        while (answers.size > ANSWER_LIMIT) answers.delete(answers.keys().next().value as string);
        started.resolve(standIn);
      }, started.reject)
      .finally(() => {
        if (mine !== generation) return;
        if (calls.get(started.key) === started) calls.delete(started.key);
        running--;
        pump();
      });
  }
}

/**
 * Asks the back end for a photo's stand-in: equal requests share one call, and the answer is
 * remembered. The photo in view (`forView`) goes before the preloader's photos, the newest first,
 * so that a photo the view has already passed never holds up the one it shows; at most
 * `STAND_IN_CALLS` calls run at once, `PRELOAD_CALLS` of them for the preloader.
 */
export function requestStandIn(path: string, side: number, forView = false): StandInRequest {
  const key = keyOf(path, side);
  // The preloader takes a remembered answer as it is; the view asks again (the file may have changed).
  const known = forView ? undefined : answers.get(key);
  if (known) return { promise: Promise.resolve(known), cancel: () => {} };
  let call = calls.get(key);
  if (!call) {
    const outcome = deferred<StandIn>();
    outcome.promise.catch(() => {});
    call = { key, path, side, views: 0, preloads: 0, viewAsked: 0, started: false, ...outcome };
    calls.set(key, call);
    waiting.push(call);
  }
  const mine = call;
  if (forView) {
    mine.views++;
    mine.viewAsked = ++asked;
  } else mine.preloads++;
  pump();
  let cancelled = false;
  return {
    promise: mine.promise,
    cancel: () => {
      if (cancelled) return;
      cancelled = true;
      if (forView) mine.views--;
      else mine.preloads--;
      if (mine.started || mine.views + mine.preloads > 0) return;
      waiting = waiting.filter((c) => c !== mine);
      if (calls.get(key) === mine) calls.delete(key);
    },
  };
}

export function forgetStandInsForTests(): void {
  answers.clear();
  calls.clear();
  waiting = [];
  running = 0;
  generation++;
}

export interface StandInState {
  standIn: StandIn | null;
  /** The request's failure, or null: the viewer shows the photo the usual way and says why the
   *  back end could not read it (the web view shows a cut-off JPEG without a word). */
  failure: string | null;
}

interface Held extends StandInState {
  key: string | null;
}

/** How long a photo already shown through a coarser picture waits before its stand-in is asked
 *  for: longer than the steps of a held arrow key, so that a held key leaves no calls behind it. */
export const STAND_IN_AFTER_MS = 100;

// The last stand-in decoded ahead for the view, held so that its pixels stay until it is shown.
let decodedAhead: HTMLImageElement | null = null;

/** Decodes a stand-in off screen, so that the picture it replaces stays until it can be painted at once. */
function decodeAhead(url: string): Promise<void> {
  const { image, decoded } = loadOffScreen(url);
  decodedAhead = image;
  return decoded;
}

/**
 * The stand-in of a photo at a side (none for a missing path or side). A remembered answer is used at
 * once and asked for again, so that a photo changed on disk gets its new stand-in. With `covered`,
 * the view already shows a coarser picture of the photo: the request waits a moment, and an answer
 * is decoded before it replaces that picture.
 */
export function useStandIn(path: string | null | undefined, side: number | null, covered = false): StandInState {
  const key = path && side ? keyOf(path, side) : null;
  const [held, setHeld] = useState<Held>({ key: null, standIn: null, failure: null });
  const coveredNow = useRef(covered);
  coveredNow.current = covered;

  useEffect(() => {
    if (!path || !side || key === null) return;
    let current = true;
    let request: StandInRequest | null = null;
    const ask = () => {
      request = requestStandIn(path, side, true);
      request.promise
        .then(async (standIn) => {
          if (coveredNow.current) await decodeAhead(standIn.url);
          return standIn;
        })
        .then(
          (standIn) => {
            if (!current) return;
            setHeld((h) =>
              h.key === key && h.standIn?.url === standIn.url && h.standIn.width === standIn.width && h.standIn.height === standIn.height
                ? h
                : { key, standIn, failure: null },
            );
          },
          (error: unknown) => {
            if (current) setHeld({ key, standIn: null, failure: errorText(error) });
          },
        );
    };
    const timer = coveredNow.current ? setTimeout(ask, STAND_IN_AFTER_MS) : null;
    if (timer === null) ask();
    // Moving on lets a request that has not started go.
    return () => {
      current = false;
      if (timer !== null) clearTimeout(timer);
      request?.cancel();
      if (decodedAhead) decodedAhead = null;
    };
    // The key stands for the path and the side.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);

  if (key === null || !path || !side) return { standIn: null, failure: null };
  if (held.key === key) return { standIn: held.standIn, failure: held.failure };
  return { standIn: knownStandIn(path, side), failure: null };
}
