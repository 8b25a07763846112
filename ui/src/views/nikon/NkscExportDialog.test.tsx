import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { mockHost } from "../../platform/mock";
import { initialMainState, mainStore } from "../../stores/mainStore";
import { defaultNikonDevelop, emptyMeta, type ImageMeta } from "../../stores/meta";
import { NkscExportDialog } from "./NkscExportDialog";
import { nkscExportPlan } from "./nkscPlan";
import { flush } from "../../test/support";

function store(metas: Record<string, ImageMeta>) {
  mainStore.setState({ ...initialMainState(), languageMode: "ja", metaByPath: new Map(Object.entries(metas)) });
}

beforeEach(() => mockHost.reset());
afterEach(cleanup);

describe("NKSC export plan", () => {
  it("sends NEF/NRW records that carry something and skips other files", () => {
    const rated = { ...emptyMeta(), rating: 3 };
    const asShot = emptyMeta();
    asShot.develop = { ...asShot.develop, nikon: defaultNikonDevelop() };
    store({ "/p/a.NEF": emptyMeta(), "/p/b.nrw": asShot, "/p/c.jpg": rated, "/p/d.nef": rated });
    const plan = nkscExportPlan(["/p/a.NEF", "/p/b.nrw", "/p/c.jpg", "/p/d.nef", "/p/e.nef"]);
    expect(plan.skipped).toEqual(["/p/c.jpg"]);
    expect(plan.items.map((item) => [item.imagePath, item.data?.rating ?? null])).toEqual([
      ["/p/a.NEF", null],
      ["/p/b.nrw", 0],
      ["/p/d.nef", 3],
      ["/p/e.nef", null],
    ]);
    expect(plan.withoutRatingOrLabel).toBe(2);
  });
});

describe("NKSC export dialog", () => {
  it("saves first, exports the records as they are then and shows the outcome once", async () => {
    store({ "/p/a.nef": emptyMeta(), "/p/b.jpg": emptyMeta() });
    const sent: unknown[] = [];
    mockHost.onInvoke((_command, args) => {
      sent.push(args);
      return {
        succeeded: 0,
        skipped: [],
        warnings: [],
        failures: [{ imagePath: "/p/a.nef", message: "NKSCがUTF-8ではありません", sidecarSaved: true }],
      };
    });
    const flushAll = async () => {
      mainStore.setState({ metaByPath: new Map([["/p/a.nef", { ...emptyMeta(), rating: 2 }]]) });
    };
    render(<NkscExportDialog paths={["/p/a.nef", "/p/b.jpg"]} flushAll={flushAll} onClose={() => {}} />);
    expect(screen.getByText("対象: 1 枚（NEF/NRW）")).toBeTruthy();
    expect(screen.getByText("対象外: 1 枚（NEF/NRW以外）")).toBeTruthy();
    expect(screen.getByText("評価・ラベルがない 1 枚は、NX Studio側の評価・ラベルが解除されます。")).toBeTruthy();
    const exportButton = screen.getByText("出力") as HTMLButtonElement;
    fireEvent.click(exportButton);
    await flush();
    expect(mockHost.calls.map((c) => c.command)).toEqual(["export_nksc"]);
    expect((sent[0] as { items: { data: { rating: number } }[] }).items[0].data.rating).toBe(2);
    expect(screen.getByText("0 件を出力しました")).toBeTruthy();
    expect(screen.getByText("a.nef: NKSCがUTF-8ではありません（アプリの設定は保存済み）")).toBeTruthy();
    expect((screen.getByText("出力") as HTMLButtonElement).disabled).toBe(true);
  });

  it("has nothing to export without NEF/NRW images", () => {
    store({});
    render(<NkscExportDialog paths={["/p/x.jpg"]} flushAll={async () => {}} onClose={() => {}} />);
    expect(screen.getByRole("alert").textContent).toBe("出力できるNEF/NRWがありません。");
    expect((screen.getByText("出力") as HTMLButtonElement).disabled).toBe(true);
  });
});
