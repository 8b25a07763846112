// Screen-sized stand-ins: for a photo larger than the view, the back end's JPEG of the view's size
// (a DCT-scaled decode of the displayable file, cached like the thumbnails), which the web view
// decodes and paints in a few milliseconds where the photo itself would take the better part of a
// second. The answer also carries the photo's own size, so the viewer frames it before any pixel
// arrives. Where the user zooms in, the viewer shows the file itself.

import { useState } from "react";
import { fileUrl, getScreenPreview } from "../../api/commands";
import { errorText } from "../../lib/errorText";
import { needsConversion } from "./useDisplayImage";
import { useLoader } from "../../lib/useLoader";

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

const keyOf = (path: string, side: number) => JSON.stringify([path, side]);
// Least recently answered first.
const answers = new Map<string, StandIn>();
const pending = new Map<string, Promise<StandIn>>();

/** The last answer for a photo at a side, without asking. */
export function knownStandIn(path: string, side: number): StandIn | null {
  return answers.get(keyOf(path, side)) ?? null;
}

/** Asks the back end (equal requests share one call); the answer is remembered. */
export function requestStandIn(path: string, side: number): Promise<StandIn> {
  const key = keyOf(path, side);
  let request = pending.get(key);
  if (!request) {
    request = getScreenPreview(path, side).then((answer) => {
      const standIn = { url: fileUrl(answer.path), width: answer.width, height: answer.height };
      answers.delete(key);
      answers.set(key, standIn);
      while (answers.size > ANSWER_LIMIT) answers.delete(answers.keys().next().value as string);
      return standIn;
    });
    pending.set(key, request);
    const forget = () => {
      if (pending.get(key) === request) pending.delete(key);
    };
    request.then(forget, forget);
  }
  return request;
}

export function forgetStandInsForTests(): void {
  answers.clear();
  pending.clear();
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

/**
 * The stand-in of a photo at a side (none for a missing path or side). A remembered answer is used at
 * once and asked for again, so that a photo changed on disk gets its new stand-in.
 */
export function useStandIn(path: string | null | undefined, side: number | null): StandInState {
  const key = path && side ? keyOf(path, side) : null;
  const [held, setHeld] = useState<Held>({ key: null, standIn: null, failure: null });

  useLoader(!path || !side || key === null ? null : () => requestStandIn(path, side), [key], {
    onAnswer: (standIn) =>
      setHeld((h) =>
        h.key === key && h.standIn?.url === standIn.url && h.standIn.width === standIn.width && h.standIn.height === standIn.height
          ? h
          : { key, standIn, failure: null },
      ),
    onFailure: (error) => setHeld({ key, standIn: null, failure: errorText(error) }),
  });

  if (key === null || !path || !side) return { standIn: null, failure: null };
  if (held.key === key) return { standIn: held.standIn, failure: held.failure };
  return { standIn: knownStandIn(path, side), failure: null };
}
