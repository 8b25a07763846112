import { describe, expect, it } from "vitest";
import { arrowTarget } from "./ContactSheetView";

describe("contact-sheet arrow keys", () => {
  it("moves by rows and cells within the visible images, stopping at the edges", () => {
    // 7 images in rows of 3: [0 1 2] [3 4 5] [6]
    const cases: [string, number, number | null][] = [
      ["ArrowUp", 1, null],
      ["ArrowUp", 4, 1],
      ["ArrowDown", 4, 6],
      ["ArrowDown", 5, 6],
      ["ArrowDown", 6, null],
      ["ArrowLeft", 0, 0],
      ["ArrowRight", 6, 6],
      ["ArrowRight", 2, 3],
      ["ArrowDown", -1, 0],
    ];
    for (const [key, from, to] of cases) expect(arrowTarget(key, from, 7, 3), `${key} from ${from}`).toBe(to);
    expect(arrowTarget("ArrowDown", 0, 0, 3)).toBeNull();
  });
});
