import { describe, expect, it } from "vitest";
import { emptyMeta, type ImageMeta } from "../../stores/meta";
import { popoverPlacement, quarterTurn, topBarRules, type TopBarInputs } from "./topBarRules";

const rejected: ImageMeta = { ...emptyMeta(), selectionStatus: "rejected" };

function inputs(patch: Partial<TopBarInputs> = {}): TopBarInputs {
  return {
    paths: ["/p/a.jpg", "/p/b.NEF", "/p/c.jpg"],
    currentIndex: 0,
    checkedPaths: new Set(),
    metaByPath: new Map(),
    currentDir: "/p",
    undoCount: 0,
    redoCount: 0,
    loading: false,
    overwriteSaving: false,
    ...patch,
  };
}

describe("top bar rules", () => {
  it("works on the current image when nothing is checked, else on the checked set in its order", () => {
    expect(topBarRules(inputs()).targets).toEqual(["/p/a.jpg"]);
    expect(topBarRules(inputs({ checkedPaths: new Set(["/p/c.jpg", "/p/a.jpg"]) })).targets).toEqual(["/p/c.jpg", "/p/a.jpg"]);
    expect(topBarRules(inputs({ paths: [] })).targets).toEqual([]);
  });

  it("offers the NX Studio export only for NEF or NRW targets", () => {
    expect(topBarRules(inputs()).showNksc).toBe(false);
    expect(topBarRules(inputs({ currentIndex: 1 })).showNksc).toBe(true);
    expect(topBarRules(inputs({ checkedPaths: new Set(["/p/x.nrw"]) })).showNksc).toBe(true);
    expect(topBarRules(inputs({ currentIndex: 1, checkedPaths: new Set(["/p/c.jpg"]) })).showNksc).toBe(false);
  });

  it("follows the listing, the stacks, the scan and a running overwrite", () => {
    const empty = topBarRules(inputs({ paths: [], currentDir: null }));
    expect(empty).toMatchObject({
      current: null, canRotate: false, canCompare: false, canExportXmp: false, canBackup: false, canOverwrite: false,
      canExport: false, canOrganize: false, canEvaluateFocus: false, canUndo: false, canRedo: false,
    });
    const scanning = topBarRules(inputs({ loading: true, undoCount: 1, redoCount: 2 }));
    expect(scanning).toMatchObject({ canSort: false, canExportXmp: false, canExportNksc: false, canEvaluateFocus: false, canUndo: true, canRedo: true });
    expect(topBarRules(inputs({ overwriteSaving: true })).canOverwrite).toBe(false);
  });

  it("counts checked and rejected images of the listing", () => {
    const rules = topBarRules(
      inputs({
        checkedPaths: new Set(["/p/a.jpg", "/p/b.NEF", "/p/c.jpg"]),
        metaByPath: new Map([["/p/c.jpg", rejected], ["/gone.jpg", rejected]]),
      }),
    );
    expect(rules.rejected).toEqual(["/p/c.jpg"]);
    expect(rules).toMatchObject({ canTrash: true, canSelectAll: false, showClearSelection: true, checkedCount: 3, canOrganize: true });
    // Checked images that left the listing do not make the move possible.
    expect(topBarRules(inputs({ checkedPaths: new Set(["/elsewhere.jpg"]) })).canOrganize).toBe(false);
    expect(topBarRules(inputs()).canTrash).toBe(false);
  });

  it("turns a quarter left or right from the stored orientation", () => {
    expect(quarterTurn(0, -90)).toBe(270);
    expect(quarterTurn(0, 90)).toBe(90);
    expect(quarterTurn(undefined, 90)).toBe(90);
    let o = 0;
    for (let i = 0; i < 4; i++) o = quarterTurn(o, 90);
    expect(o).toBe(0);
  });

  it("places a popover below its button, right-aligned, at least 8 px from the window edge", () => {
    expect(popoverPlacement({ bottom: 40, right: 900 }, 1000)).toEqual({ top: 44, right: 100 });
    expect(popoverPlacement({ bottom: 40, right: 996 }, 1000)).toEqual({ top: 44, right: 8 });
    expect(popoverPlacement({ bottom: 40, right: 1100 }, 1000)).toEqual({ top: 44, right: 8 });
  });
});
