import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { mockHost } from "../../platform/mock";
import { initialMainState, mainStore } from "../../stores/mainStore";
import { emptyMeta } from "../../stores/meta";
import { BulkExportDialog } from "./BulkExportDialog";
import { SingleExportDialog } from "./SingleExportDialog";
import { callsOf, deferred, flush } from "../../test/support";

const PATHS = ["/p/a.jpg", "/p/b.jpg", "/p/c.jpg", "/p/d.jpg", "/p/e.jpg"];

let closed = 0;
let exportAnswer: (args: Record<string, unknown>) => unknown = () => "/out/x.jpg";
let exists = false;

beforeEach(() => {
  closed = 0;
  exists = false;
  exportAnswer = (args) => `/out/${String(args.imagePath).slice(3)}`;
  mockHost.reset();
  mockHost.onInvoke((command, args) => {
    if (command === "check_export_support")
      return (args.imagePaths as string[]).map((imagePath) => ({ imagePath, unavailable: {} }));
    if (command === "pick_directory") return "/out";
    if (command === "begin_update_job") return 7;
    if (command === "check_file_exists") return exists;
    if (command === "export_image") return exportAnswer(args);
    return null;
  });
  mainStore.setState({
    ...initialMainState(),
    paths: PATHS,
    checkedPaths: new Set(PATHS),
    metaByPath: new Map([["/p/a.jpg", { ...emptyMeta(), rating: 4 }]]),
  });
});

afterEach(cleanup);

async function startBulk(paths: string[]) {
  render(<BulkExportDialog paths={paths} onClose={() => closed++} />);
  await flush();
  fireEvent.click(screen.getByText("フォルダを選択"));
  await flush();
  fireEvent.click(screen.getByText("書き出し開始"));
}

describe("bulk export", () => {
  it("exports one image at a time inside an update job and lists the failures", async () => {
    exportAnswer = (args) => {
      if (args.imagePath === "/p/c.jpg") throw "書き出しに失敗";
      return `/out/${String(args.imagePath).slice(3)}`;
    };
    await startBulk([...PATHS, "/elsewhere/z.jpg"]);
    await flush();
    expect(screen.getByText("完了: 4 件成功、1 件失敗")).toBeTruthy();
    expect(screen.getByText("c.jpg: 書き出しに失敗")).toBeTruthy();
    const sent = callsOf("export_image").map((c) => c.args);
    expect(sent.map((a) => a.imagePath)).toEqual(PATHS);
    expect((sent[0].sidecar as { rating: number }).rating).toBe(4);
    expect(sent[1].sidecar).toMatchObject({ rating: 0, selectionStatus: "none", version: 2 });
    expect(sent[0]).toMatchObject({ format: "jpeg", quality: 100, resize: null, appendIfExists: true });
    expect(sent[0].metadata).toEqual({ stripExif: false, stripXmpIptc: true, colorProfile: null });
    expect(callsOf("end_update_job").map((c) => c.args)).toEqual([{ id: 7 }]);
    fireEvent.click(screen.getByText("閉じる"));
    expect(closed).toBe(1);
    expect(mainStore.getState().checkedPaths.size).toBe(0);
  });

  it("stops before the next image when cancelled and still ends the job", async () => {
    const exportB = deferred<string>();
    exportAnswer = (args) => (args.imagePath === "/p/b.jpg" ? exportB.promise : "/out/a.jpg");
    await startBulk(PATHS);
    await flush();
    expect(screen.getByText("処理中… 1 / 5")).toBeTruthy();
    fireEvent.click(screen.getByText("キャンセル"));
    exportB.resolve("/out/b.jpg");
    await flush();
    expect(callsOf("export_image")).toHaveLength(2);
    expect(screen.getByText("完了: 2 件成功")).toBeTruthy();
    expect(callsOf("end_update_job")).toHaveLength(1);
  });
});

describe("single export", () => {
  it("asks before a name collision and appends a number when told to", async () => {
    exists = true;
    const record = { ...emptyMeta(), version: 2 as const };
    render(<SingleExportDialog path="/p/IMG_0001.jpg" sidecar={record} onClose={() => closed++} />);
    await flush();
    fireEvent.click(document.querySelector('input[value="tiff8"]')!);
    fireEvent.click(document.querySelector(".c-modal__foot .c-button--primary")!);
    await flush();
    expect(callsOf("check_file_exists").map((c) => c.args)).toEqual([{ path: "/p/IMG_0001.tif" }]);
    expect(screen.getByText("IMG_0001.tif")).toBeTruthy();
    fireEvent.click(screen.getByText("番号を付加して保存"));
    await flush();
    expect(callsOf("export_image")[0].args).toMatchObject({ outputDir: "/p", format: "tiff8", appendIfExists: true });
    expect(closed).toBe(1);
    expect(callsOf("begin_update_job")).toHaveLength(0);
  });

  it("shows the back end's message and stays open on failure", async () => {
    exportAnswer = () => {
      throw "更新準備中のため操作できません";
    };
    render(<SingleExportDialog path="/p/a.jpg" sidecar={{ ...emptyMeta(), version: 2 }} onClose={() => closed++} />);
    await flush();
    fireEvent.change(screen.getByLabelText("品質の値"), { target: { value: "150" } });
    fireEvent.blur(screen.getByLabelText("品質の値"));
    expect((screen.getByLabelText("品質の値") as HTMLInputElement).value).toBe("100");
    fireEvent.click(document.querySelector(".c-modal__foot .c-button--primary")!);
    await flush();
    expect(screen.getByText("更新準備中のため操作できません")).toBeTruthy();
    expect(closed).toBe(0);
  });
});
