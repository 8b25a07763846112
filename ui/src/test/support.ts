// What the front end's tests share: settling the promises a render started, a promise the test
// settles itself, listings and records to start from, and the stand-in host answering commands.

import { act, screen } from "@testing-library/react";
import { mockHost } from "../platform/mock";
import type { Listing } from "../stores/mainStore";
import { emptyMeta, type ImageMeta } from "../stores/meta";

/** Lets the promise chains a render or a click started run to their end, inside act. */
export const flush = () =>
  act(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });

/** Lets `count` turns of the event loop pass (for work behind a timer of 0 ms). */
export async function passTurns(count: number): Promise<void> {
  for (let i = 0; i < count; i++) await new Promise((resolve) => setTimeout(resolve, 0));
}

/** Lets a few turns of the event loop pass, inside act. */
export const flushTimers = () => act(() => passTurns(5));

export { deferred } from "../lib/deferred";

/** A folder listing of `paths`. */
export const listing = (paths: readonly string[], dir = "/p", fingerprint = "fp"): Listing => ({
  dir,
  parent: "/",
  subdirs: [],
  paths,
  fingerprint,
});

/** A record with a rating, otherwise empty. */
export const rated = (rating: number, extra: Partial<ImageMeta> = {}): ImageMeta => ({ ...emptyMeta(), rating, ...extra });

export type CommandAnswers = Record<string, (args: Record<string, unknown>) => unknown>;

/**
 * Starts the stand-in host afresh, answering each command from `answers` as it stands at the
 * call (a test may add answers later); a command without one gets what `otherwise` gives.
 */
export function answerCommands(answers: CommandAnswers, otherwise: (command: string) => unknown = () => null): void {
  mockHost.reset();
  mockHost.onInvoke((command, args) => (answers[command] ? answers[command](args) : otherwise(command)));
}

/** The calls the stand-in host received for one command. */
export const callsOf = (command: string) => mockHost.calls.filter((c) => c.command === command);

/** The button of that accessible name. */
export const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
