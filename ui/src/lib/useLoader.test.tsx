import { cleanup, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { deferred, flush } from "../test/support";
import { useLoader } from "./useLoader";

afterEach(cleanup);

function loaderOf(keys: string[]) {
  const requests = new Map(keys.map((key) => [key, deferred<string>()]));
  const seen: string[] = [];
  const view = renderHook(
    ({ key }: { key: string | null }) =>
      useLoader(key === null ? null : () => requests.get(key)!.promise, [key], {
        onStart: () => seen.push(`start ${key}`),
        onAnswer: (value) => seen.push(`answer ${value}`),
        onFailure: (error) => seen.push(`failure ${error}`),
      }),
    { initialProps: { key: keys[0] as string | null } },
  );
  return { requests, seen, view };
}

describe("a loader", () => {
  it("takes the answer of the current request only, whatever order the answers come in", async () => {
    const { requests, seen, view } = loaderOf(["a", "b"]);
    view.rerender({ key: "b" });
    requests.get("b")!.resolve("B");
    await flush();
    requests.get("a")!.resolve("A");
    await flush();
    expect(seen).toEqual(["start a", "start b", "answer B"]);
  });

  it("drops a failure that comes after it moved on, and everything after it went away", async () => {
    const { requests, seen, view } = loaderOf(["a", "b"]);
    view.rerender({ key: null });
    requests.get("a")!.reject("gone");
    await flush();
    view.rerender({ key: "b" });
    view.unmount();
    requests.get("b")!.resolve("B");
    await flush();
    expect(seen).toEqual(["start a", "start null", "start b"]);
  });
});
