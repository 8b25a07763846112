import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { initialMainState, mainStore } from "../../stores/mainStore";
import { MoveSelectedDialog } from "./MoveSelectedDialog";
import { moveStore } from "./moveStore";
import { PendingMoveDialog } from "./PendingMoveDialog";
import { useThumbnailDrag } from "./useThumbnailDrag";
import { answerCommands, button, callsOf, deferred, flush, passTurns, type CommandAnswers } from "../../test/support";

let answers: CommandAnswers = {};
let clicks = 0;

beforeEach(() => {
  answers = {};
  clicks = 0;
  answerCommands(answers);
  mainStore.setState({
    ...initialMainState(),
    currentDir: "/p",
    paths: ["/p/a.jpg", "/p/sub/b.jpg", "/p/c.jpg"],
    checkedPaths: new Set(["/p/c.jpg", "/p/sub/b.jpg", "/p/a.jpg"]),
  });
  moveStore.setState({ drag: null, hoverDir: null, pendingMove: null });
});

afterEach(async () => {
  cleanup();
  // Lets a drag's click swallower, which lives until the next event turn, go away.
  await passTurns(1);
});

function Cell({ path }: { path: string }) {
  const onMouseDown = useThumbnailDrag();
  return (
    <div data-testid={path} onMouseDown={(event) => onMouseDown(event, path)} onClick={() => clicks++}>
      {path}
    </div>
  );
}

/** The folder rows under the pointer: the test points elementFromPoint at one of them. */
function renderWithFolders(path: string) {
  render(
    <>
      <Cell path={path} />
      <div data-drop-dir="/p">
        <span>current</span>
      </div>
      <div data-drop-dir="\p\sub">
        <span>sub</span>
      </div>
    </>,
  );
  return (under: string) => {
    document.elementFromPoint = () => screen.getByText(under);
  };
}

describe("thumbnail drag", () => {
  it("starts after 5 px and proposes the checked images from other folders", () => {
    const pointAt = renderWithFolders("/p/a.jpg");
    pointAt("sub");
    fireEvent.mouseDown(screen.getByTestId("/p/a.jpg"), { button: 0, clientX: 10, clientY: 10 });
    fireEvent.mouseMove(window, { clientX: 14, clientY: 10 });
    expect(moveStore.getState().drag).toBeNull();
    fireEvent.mouseMove(window, { clientX: 16, clientY: 10 });
    expect(moveStore.getState().drag).toEqual({ paths: ["/p/a.jpg", "/p/sub/b.jpg", "/p/c.jpg"], x: 16, y: 10 });
    expect(moveStore.getState().hoverDir).toBe("\\p\\sub");
    fireEvent.mouseUp(window, { clientX: 16, clientY: 10 });
    expect(moveStore.getState().pendingMove).toEqual({ paths: ["/p/a.jpg", "/p/c.jpg"], dest: "\\p\\sub" });
    expect(moveStore.getState().drag).toBeNull();
    fireEvent.click(screen.getByTestId("/p/a.jpg"));
    expect(clicks).toBe(0); // the release of a drag is no click
  });

  it("proposes nothing for the current folder, a short move or Escape", () => {
    const pointAt = renderWithFolders("/p/a.jpg");
    pointAt("current");
    const cell = screen.getByTestId("/p/a.jpg");
    fireEvent.mouseDown(cell, { button: 0, clientX: 0, clientY: 0 });
    fireEvent.mouseMove(window, { clientX: 20, clientY: 0 });
    expect(moveStore.getState().hoverDir).toBeNull();
    fireEvent.mouseUp(window, { clientX: 20, clientY: 0 });
    fireEvent.click(cell);
    expect(clicks).toBe(0);

    pointAt("sub");
    fireEvent.mouseDown(cell, { button: 0, clientX: 0, clientY: 0 });
    fireEvent.mouseMove(window, { clientX: 4, clientY: 0 });
    fireEvent.mouseUp(window, { clientX: 4, clientY: 0 });
    fireEvent.click(cell);
    expect(clicks).toBe(1);

    fireEvent.mouseDown(cell, { button: 0, clientX: 0, clientY: 0 });
    fireEvent.mouseMove(window, { clientX: 30, clientY: 0 });
    fireEvent.keyDown(window, { key: "Escape" });
    expect(moveStore.getState().drag).toBeNull();
    fireEvent.mouseUp(window, { clientX: 30, clientY: 0 });
    expect(moveStore.getState().pendingMove).toBeNull();
  });
});

describe("drop confirmation", () => {
  it("saves the edits, moves, clears the checks and refreshes the folder", async () => {
    const order: string[] = [];
    answers.transfer_images = () => {
      order.push("transfer");
      return [];
    };
    moveStore.setState({ pendingMove: { paths: ["/p/a.jpg"], dest: "/q/Best" } });
    render(<PendingMoveDialog beforeMove={async () => void order.push("flush")} />);
    expect(screen.getByText("1 枚を「Best」へ移動します。編集データも一緒に移動します。")).toBeTruthy();
    fireEvent.click(button("移動"));
    await flush();
    expect(order).toEqual(["flush", "transfer"]);
    expect(callsOf("transfer_images")[0].args).toEqual({ paths: ["/p/a.jpg"], destination: "/q/Best", mode: "move" });
    expect(mainStore.getState().checkedPaths.size).toBe(0);
    expect(callsOf("browse_directory")[0]?.args.path).toBe("/p");
    expect(moveStore.getState().pendingMove).toBeNull();
  });

  it("stays open with the failure when saving fails", async () => {
    moveStore.setState({ pendingMove: { paths: ["/p/a.jpg"], dest: "/q/Best" } });
    render(<PendingMoveDialog beforeMove={() => Promise.reject("保存できません")} />);
    fireEvent.click(button("移動"));
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("保存できません");
    expect(callsOf("transfer_images")).toHaveLength(0);
    expect(moveStore.getState().pendingMove).not.toBeNull();
  });
});

describe("move-selected dialog", () => {
  it("picks a folder, confirms and sends one move for a double click", async () => {
    answers.pick_directory = () => "/q";
    const transfer = deferred<void>();
    answers.transfer_images = () => transfer.promise;
    let closed = 0;
    render(<MoveSelectedDialog paths={["/p/a.jpg", "/p/c.jpg"]} onClose={() => closed++} />);
    expect(screen.getByText("未選択")).toBeTruthy();
    expect(button("確認へ").disabled).toBe(true);
    fireEvent.click(button("選択"));
    await flush();
    fireEvent.click(button("確認へ"));
    expect(screen.queryByRole("button", { name: "選択" })).toBeNull();
    fireEvent.click(button("2 枚を移動"));
    fireEvent.click(button("移動中…"));
    await flush();
    expect(callsOf("transfer_images")).toHaveLength(1);
    expect(callsOf("transfer_images")[0].args).toEqual({ paths: ["/p/a.jpg", "/p/c.jpg"], destination: "/q", mode: "move" });
    transfer.resolve();
    await flush();
    expect(closed).toBe(1);
  });
});
