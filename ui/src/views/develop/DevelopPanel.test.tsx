import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { mockHost } from "../../platform/mock";
import { initialMainState, mainStore } from "../../stores/mainStore";
import { emptyMeta } from "../../stores/meta";
import { slots } from "../slots";
import { DevelopPanel } from "./DevelopPanel";
import { exposureText } from "./developFormat";
import { flush } from "../../test/support";

const question = vi.hoisted(() => ({ answer: true, asked: [] as string[] }));
vi.mock("@platform", async (importOriginal) => ({
  ...(await importOriginal<object>()),
  ask: async (text: string) => {
    question.asked.push(text);
    return question.answer;
  },
}));

function show(paths: string[], checked: string[] = []) {
  mainStore.setState({
    ...initialMainState(),
    languageMode: "ja",
    paths,
    checkedPaths: new Set(checked),
    metaByPath: new Map(paths.map((path) => [path, emptyMeta()])),
  });
}

const develop = (path: string) => mainStore.getState().metaByPath.get(path)!.develop;

beforeEach(() => {
  question.answer = true;
  question.asked = [];
  mockHost.reset();
  mockHost.onInvoke((command) => (command === "begin_update_job" ? 3 : null));
});

afterEach(() => {
  cleanup();
  slots.nikonDevelop = undefined;
});

describe("develop panel", () => {
  it.each([
    [0.5, "+0.50 EV"],
    [-0.5, "-0.50 EV"],
    [0, "0.00 EV"],
    [1, "+1.00 EV"],
  ])("writes exposure %s as %s", (value, text) => {
    expect(exposureText(value)).toBe(text);
  });

  it("sets a slider with one undo step per drag and resets it to 0 on double-click", () => {
    show(["/p/a.jpg"]);
    render(<DevelopPanel />);
    const contrast = screen.getAllByRole("slider")[1];
    fireEvent.pointerDown(contrast);
    fireEvent.change(contrast, { target: { value: "20" } });
    fireEvent.change(contrast, { target: { value: "35" } });
    expect(develop("/p/a.jpg").contrast).toBe(35);
    expect(mainStore.getState().undoStack).toHaveLength(1);
    fireEvent.doubleClick(contrast);
    expect(develop("/p/a.jpg").contrast).toBe(0);
    expect(mainStore.getState().undoStack).toHaveLength(2);
    act(() => mainStore.getState().undo());
    expect(develop("/p/a.jpg").contrast).toBe(35);
  });

  it("counts only checked images of the same kind and copies after a yes", async () => {
    show(["/p/a.jpg", "/p/b.jpg", "/p/c.png", "/p/d.NEF"]);
    act(() => mainStore.getState().setDevelop("/p/a.jpg", { exposure: 1 }));
    mainStore.setState({ checkedPaths: new Set(["/p/b.jpg", "/p/c.png", "/p/d.NEF"]) });
    render(<DevelopPanel />);
    fireEvent.click(screen.getByText("全ての設定を選択中の画像に反映"));
    await flush();
    expect(question.asked).toEqual([
      "2 枚の現像設定を、表示中の画像の設定で上書きします。トリミング・変形は変更されません。よろしいですか？",
    ]);
    expect(develop("/p/c.png").exposure).toBe(1);
    expect(develop("/p/d.NEF").exposure).toBe(0);
    expect(mockHost.calls.map((c) => c.command)).toEqual(["begin_update_job", "end_update_job"]);
  });

  it("changes nothing on a no, and disables the copy without targets", async () => {
    show(["/p/a.jpg", "/p/b.jpg"]);
    act(() => mainStore.getState().setDevelop("/p/a.jpg", { exposure: 1 }));
    mainStore.setState({ checkedPaths: new Set(["/p/b.jpg"]) });
    render(<DevelopPanel />);
    question.answer = false;
    fireEvent.click(screen.getByText("全ての設定を選択中の画像に反映"));
    await flush();
    expect(develop("/p/b.jpg").exposure).toBe(0);
    cleanup();

    show(["/p/a.jpg", "/p/b.NEF"], ["/p/a.jpg", "/p/b.NEF"]);
    render(<DevelopPanel />);
    expect((screen.getByText("全ての設定を選択中の画像に反映") as HTMLButtonElement).disabled).toBe(true);
  });

  it("shows only the Nikon controls for a NEF, with the copy button as their extra action", () => {
    slots.nikonDevelop = ({ path, extraAction }) => (
      <div data-testid="nikon">
        {path}
        {extraAction}
      </div>
    );
    show(["/p/a.nef"]);
    render(<DevelopPanel />);
    expect(screen.getByTestId("nikon").textContent).toContain("/p/a.nef");
    expect(screen.getByText("全ての設定を選択中の画像に反映")).toBeTruthy();
    expect(screen.queryByRole("slider")).toBeNull();
    expect(screen.queryByText("プロファイル")).toBeNull();
  });
});
