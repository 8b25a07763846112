import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { mockHost } from "../../platform/mock";
import { initialMainState, mainStore } from "../../stores/mainStore";
import { defaultNikonDevelop, emptyMeta, type NikonDevelop } from "../../stores/meta";
import { NikonDevelopPanel } from "./NikonDevelopPanel";
import { flush } from "../../test/support";

const FULL_INFO = {
  exposure: true,
  pictureControls: [1, 2, 9999],
  whiteBalances: [1, 4096, 512],
  noiseReductions: [1, 0, 4],
  activeDLightings: [1, 2, 3],
};

function show(path: string, nikon?: NikonDevelop) {
  const meta = emptyMeta();
  meta.develop = { ...meta.develop, exposure: 0.5, nikon };
  mainStore.setState({ ...initialMainState(), paths: [path], metaByPath: new Map([[path, meta]]) });
}
const develop = (path: string) => mainStore.getState().metaByPath.get(path)!.develop;
function Panel({ path }: { path: string }) {
  return <NikonDevelopPanel path={path} settings={develop(path).nikon ?? defaultNikonDevelop()} />;
}
const selects = () => screen.getAllByRole("combobox") as HTMLSelectElement[];

beforeEach(() => mockHost.reset());
afterEach(cleanup);

describe("Nikon develop panel", () => {
  it("offers the codes the file supports and sets one member with an undo step", async () => {
    mockHost.onInvoke((command) => (command === "get_nikon_info" ? FULL_INFO : null));
    show("/p/a.NEF");
    const { rerender } = render(<Panel path="/p/a.NEF" />);
    expect(screen.getByText("対応する現像項目を確認中…")).toBeTruthy();
    expect(selects().every((s) => s.disabled)).toBe(true);
    await flush();
    expect(screen.queryByText("対応する現像項目を確認中…")).toBeNull();
    expect(mockHost.calls).toEqual([{ command: "get_nikon_info", args: { imagePath: "/p/a.NEF" } }]);
    const pictureControls = [...selects()[1].options].map((o) => o.textContent);
    expect(pictureControls).toEqual(["撮影時設定", "スタンダード", "Picture Control 9999"]);

    fireEvent.change(selects()[0], { target: { value: "4096" } });
    expect(develop("/p/a.NEF").nikon).toEqual({ ...defaultNikonDevelop(), whiteBalance: 4096 });
    expect(mainStore.getState().undoStack).toHaveLength(1);

    rerender(<Panel path="/p/a.NEF" />);
    const slider = screen.getByRole("slider") as HTMLInputElement;
    expect(slider.disabled).toBe(false);
    fireEvent.keyDown(slider, { key: "ArrowRight" });
    fireEvent.change(slider, { target: { value: "0.7" } });
    rerender(<Panel path="/p/a.NEF" />);
    expect(develop("/p/a.NEF").nikon).toEqual({ ...defaultNikonDevelop(), whiteBalance: 4096, exposure: 0.7 });
    expect(mainStore.getState().undoStack).toHaveLength(2);
    expect(screen.getByText("0.70 EV")).toBeTruthy();
  });

  it("marks a saved code the file does not offer and leaves short lists disabled", async () => {
    mockHost.onInvoke(() => ({ ...FULL_INFO, exposure: false, whiteBalances: [1] }));
    show("/p/b.nef", { ...defaultNikonDevelop(), whiteBalance: 4096 });
    render(<Panel path="/p/b.nef" />);
    await flush();
    const whiteBalance = selects()[0];
    expect(whiteBalance.disabled).toBe(true);
    expect([...whiteBalance.options].map((o) => [o.textContent, o.disabled])).toEqual([
      ["保存した設定はこの画像に非対応", true],
      ["撮影時設定", false],
    ]);
    expect((screen.getByRole("slider") as HTMLInputElement).disabled).toBe(true);
  });

  it("shows a failure and still resets the whole develop settings", async () => {
    mockHost.onInvoke(() => {
      throw "Nikon SDKが導入されていません。SDK対応版のアプリが必要です。";
    });
    show("/p/c.nef", { ...defaultNikonDevelop(), pictureControl: 4 });
    render(<Panel path="/p/c.nef" />);
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("Nikon SDKが導入されていません。SDK対応版のアプリが必要です。");
    expect(selects().every((s) => s.disabled)).toBe(true);
    fireEvent.click(screen.getByText("撮影時設定に戻す"));
    expect(develop("/p/c.nef").nikon).toBeUndefined();
    expect(develop("/p/c.nef").exposure).toBe(0);
  });
});
