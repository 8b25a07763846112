import { describe, expect, it, vi } from "vitest";
import { deferred, passTurns } from "../test/support";
import { followSubscription } from "./hostEvents";

/** A subscription whose setting-up the test finishes itself. */
function heldSubscription() {
  let deliver: (value: number) => void = () => {};
  const setUp = deferred<() => void>();
  const unlisten = vi.fn();
  const subscribe = (handler: (value: number) => void) => {
    deliver = handler;
    return setUp.promise;
  };
  return { subscribe, deliver: (value: number) => deliver(value), finishSetUp: () => setUp.resolve(unlisten), unlisten };
}

describe("followSubscription", () => {
  it("passes deliveries on until it is stopped, then ends the subscription", async () => {
    const held = heldSubscription();
    const seen: number[] = [];
    const stop = followSubscription(held.subscribe, (value) => seen.push(value), "failed");
    held.finishSetUp();
    await passTurns(1);
    held.deliver(1);
    stop();
    held.deliver(2);
    expect(seen).toEqual([1]);
    expect(held.unlisten).toHaveBeenCalledTimes(1);
  });

  it("ends a subscription set up only after it was given up, and ignores what it delivers", async () => {
    const held = heldSubscription();
    const seen: number[] = [];
    const stop = followSubscription(held.subscribe, (value) => seen.push(value), "failed");
    stop();
    held.deliver(1);
    held.finishSetUp();
    await passTurns(1);
    expect(seen).toEqual([]);
    expect(held.unlisten).toHaveBeenCalledTimes(1);
  });
});
