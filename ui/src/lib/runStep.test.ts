import { describe, expect, it } from "vitest";
import { runStep } from "./runStep";

function recorder() {
  const events: string[] = [];
  return {
    events,
    state: {
      setRunning: (on: boolean) => events.push(on ? "running" : "idle"),
      setError: (text: string | null) => events.push(text === null ? "no error" : `error: ${text}`),
    },
  };
}

describe("runStep", () => {
  it("clears the last failure, and the flag is on only while the step runs", async () => {
    const { events, state } = recorder();
    await runStep(state, async () => {
      events.push("step");
    });
    expect(events).toEqual(["running", "no error", "step", "idle"]);
  });

  it.each([
    ["the back end's text", "フォルダが見つかりません", "フォルダが見つかりません"],
    ["an exception's message", new Error("disk full"), "disk full"],
  ])("shows %s of a failure and turns the flag off", async (_, failure, text) => {
    const { events, state } = recorder();
    await runStep(state, () => Promise.reject(failure));
    expect(events).toEqual(["running", "no error", `error: ${text}`, "idle"]);
  });
});
