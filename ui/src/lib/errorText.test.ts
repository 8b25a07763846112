import { describe, expect, it } from "vitest";
import { errorText } from "./errorText";

const circular: Record<string, unknown> = {};
circular.self = circular;

describe("a failure's text", () => {
  it.each([
    ["the back end's text", "フォルダが見つかりません", "フォルダが見つかりません"],
    ["an exception's message", new TypeError("boom"), "boom"],
    ["anything else in its JSON form", { code: 3, reason: "busy" }, '{"code":3,"reason":"busy"}'],
    ["a value JSON cannot write", undefined, "undefined"],
    ["a value JSON cannot write", circular, "[object Object]"],
  ])("%s", (_, failure, text) => {
    expect(errorText(failure)).toBe(text);
  });
});
