import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { mockHost } from "../../platform/mock";
import { initialMainState, mainStore } from "../../stores/mainStore";
import { emptyMeta } from "../../stores/meta";
import { progressStore } from "../../stores/progressStore";
import { createShortcutHandler } from "../keys/globalShortcuts";
import { slots, type XmpExportDialogProps } from "../slots";
import { TopBar } from "./TopBar";
import { flush } from "../../test/support";

const PATHS = ["/p/a.jpg", "/p/b.jpg", "/p/c.nef"];
let opened: XmpExportDialogProps[] = [];
let trashAnswer: unknown = null;

function show(checked: string[] = []) {
  mainStore.setState({
    ...initialMainState(),
    languageMode: "ja",
    currentDir: "/p",
    paths: PATHS,
    checkedPaths: new Set(checked),
    metaByPath: new Map(PATHS.map((p) => [p, { ...emptyMeta(), selectionStatus: p === "/p/b.jpg" ? "rejected" : "none" }])),
  });
}

const commands = () => mockHost.calls.map((c) => c.command);
const openMenu = () => fireEvent.click(screen.getByLabelText("その他の操作"));

beforeEach(() => {
  opened = [];
  trashAnswer = null;
  mockHost.reset();
  mockHost.onInvoke((command) => {
    if (command === "trash_images" && trashAnswer !== null) throw trashAnswer;
    if (command === "browse_directory") return new Promise(() => {});
    return null;
  });
  progressStore.setState(progressStore.getInitialState());
  slots.dialogs.xmpExport = (props) => {
    opened.push(props);
    return <div role="dialog">xmp</div>;
  };
});

afterEach(() => {
  cleanup();
  slots.dialogs = {};
});

describe("top bar", () => {
  it("turns only the current image a quarter at a time, as one undo step each", () => {
    show(["/p/b.jpg"]);
    render(<TopBar />);
    fireEvent.click(screen.getByLabelText("左に90度回転"));
    expect(mainStore.getState().metaByPath.get("/p/a.jpg")!.transform.orientationRotation).toBe(270);
    expect(mainStore.getState().metaByPath.get("/p/b.jpg")!.transform.orientationRotation).toBe(0);
    fireEvent.click(screen.getByLabelText("元に戻す（Cmd/Ctrl+Z）"));
    expect(mainStore.getState().metaByPath.get("/p/a.jpg")!.transform.orientationRotation).toBe(0);
  });

  it("browses again after a sort change in the main window only; the contact sheet lacks its two buttons", () => {
    show();
    render(<TopBar />);
    expect(screen.getByLabelText("グリッド表示の切り替え")).toBeTruthy();
    fireEvent.change(screen.getByRole("combobox", { name: "写真の並び順" }), { target: { value: "fileName" } });
    expect(mainStore.getState().sortKey).toBe("fileName");
    expect(mockHost.calls.find((c) => c.command === "browse_directory")?.args).toMatchObject({ path: "/p", sortKey: "fileName" });

    // The new listing is still being read, so sorting waits for it.
    expect((screen.getByRole("combobox", { name: "写真の並び順" }) as HTMLSelectElement).disabled).toBe(true);
    cleanup();

    mockHost.reset();
    mockHost.onInvoke(() => null);
    progressStore.setState(progressStore.getInitialState());
    show();
    render(<TopBar contactSheet />);
    expect(screen.queryByLabelText("グリッド表示の切り替え")).toBeNull();
    expect(screen.queryByLabelText("コンタクトシート")).toBeNull();
    fireEvent.click(screen.getByLabelText("並び方向: 昇順"));
    expect(mainStore.getState().sortDirection).toBe("desc");
    expect(commands()).not.toContain("browse_directory");
  });

  it("exports XMP for the checked images, or the current one, and lists NX Studio only for NEF targets", () => {
    show();
    render(<TopBar />);
    openMenu();
    expect(screen.queryByText("NX Studio用の編集情報出力…")).toBeNull();
    fireEvent.click(screen.getByText("XMP書き出し…"));
    expect(opened.at(-1)).toMatchObject({ paths: ["/p/a.jpg"], folder: "/p" });
    // The item closed the menu before it acted.
    expect(document.querySelector(".p-top-bar__popover")).toBeNull();

    act(() => mainStore.setState({ checkedPaths: new Set(["/p/c.nef", "/p/a.jpg"]) }));
    openMenu();
    expect(screen.getByText("NX Studio用の編集情報出力…")).toBeTruthy();
    fireEvent.click(screen.getByText("XMP書き出し…"));
    expect(opened.at(-1)!.paths).toEqual(["/p/c.nef", "/p/a.jpg"]);
  });

  it("closes its menu on Escape, a press outside, a resize and a second click", () => {
    show();
    render(<TopBar />);
    const popover = () => document.querySelector(".p-top-bar__popover");
    // The window's own shortcuts never see the Escape that closed the menu (it would clear the checked images).
    const windowKeys: string[] = [];
    const shortcuts = (event: KeyboardEvent) => windowKeys.push(event.key);
    window.addEventListener("keydown", shortcuts);
    openMenu();
    expect(popover()).toBeTruthy();
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(popover()).toBeNull();
    expect(windowKeys).toEqual([]);
    window.removeEventListener("keydown", shortcuts);
    openMenu();
    fireEvent.mouseDown(popover()!);
    expect(popover()).toBeTruthy();
    fireEvent.mouseDown(document.body);
    expect(popover()).toBeNull();
    openMenu();
    fireEvent(window, new Event("resize"));
    expect(popover()).toBeNull();
    openMenu();
    openMenu();
    expect(popover()).toBeNull();
  });

  it("moves the rejected images to the trash after confirmation, keeping the dialog open on a failure", async () => {
    show();
    trashAnswer = "ゴミ箱へ移動できません";
    render(<TopBar />);
    openMenu();
    expect(screen.getByText("1枚")).toBeTruthy();
    fireEvent.click(screen.getByText("除外をゴミ箱へ…"));
    expect(screen.getByRole("alertdialog").textContent).toContain("除外済み 1 枚をOSのゴミ箱へ移動します。");
    fireEvent.click(screen.getByText("ゴミ箱へ移動"));
    await flush();
    expect(mockHost.calls.find((c) => c.command === "trash_images")!.args).toEqual({ paths: ["/p/b.jpg"] });
    expect(screen.getByRole("alertdialog")).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toBe("ゴミ箱へ移動できません");

    trashAnswer = null;
    fireEvent.click(screen.getByText("ゴミ箱へ移動"));
    await flush();
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });

  it("overwrites the current image with its record after confirmation", async () => {
    show();
    render(<TopBar />);
    openMenu();
    fireEvent.click(screen.getByText("上書き保存…"));
    fireEvent.click(screen.getByText("上書き保存"));
    await flush();
    const call = mockHost.calls.find((c) => c.command === "overwrite_image")!;
    expect(call.args).toMatchObject({ imagePath: "/p/a.jpg", sidecar: { version: 2, selectionStatus: "none" } });
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });

  it("keeps its confirmations modal to the keyboard: focus on Cancel, Escape cancels, no shortcut acts behind", async () => {
    show(["/p/a.jpg"]);
    act(() => mainStore.setState({ currentIndex: 1 }));
    const handle = createShortcutHandler();
    const shortcuts = (event: KeyboardEvent) => void handle(event);
    window.addEventListener("keydown", shortcuts);
    render(<TopBar />);
    const rejected = () => mainStore.getState().metaByPath.get("/p/b.jpg")!;
    try {
      for (const item of ["除外をゴミ箱へ…", "上書き保存…"]) {
        openMenu();
        fireEvent.click(screen.getByText(item));
        const dialog = screen.getByRole("alertdialog");
        expect(document.activeElement, item).toBe(within(dialog).getByText("キャンセル"));
        // Keys aimed at the dialog, and at the window once a press on the overlay took the focus away.
        fireEvent.keyDown(document.activeElement!, { key: "3", code: "Digit3" });
        (document.activeElement as HTMLElement).blur();
        fireEvent.keyDown(document.body, { key: "x", code: "KeyX" });
        fireEvent.keyDown(document.body, { key: "ArrowRight", code: "ArrowRight" });
        await flush();
        expect(rejected(), item).toMatchObject({ selectionStatus: "rejected", rating: 0 });
        expect(mainStore.getState().currentIndex).toBe(1);
        expect(screen.getByRole("alertdialog").textContent).toContain(item === "上書き保存…" ? "上書きします" : "除外済み 1 枚");
        // Escape cancels and goes no further: the window's Escape would clear the checked images.
        fireEvent.keyDown(document.body, { key: "Escape", code: "Escape" });
        expect(screen.queryByRole("alertdialog"), item).toBeNull();
        expect(mainStore.getState().checkedPaths.size).toBe(1);
      }
      expect(commands()).not.toContain("trash_images");
      expect(commands()).not.toContain("overwrite_image");
    } finally {
      window.removeEventListener("keydown", shortcuts);
    }
  });

  it("offers selection shortcuts and the focus button only with a listing", () => {
    show(["/p/a.jpg"]);
    render(<TopBar />);
    fireEvent.click(screen.getByText("全選択"));
    expect(mainStore.getState().checkedPaths.size).toBe(3);
    expect((screen.getByText("全選択") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByText("選択解除"));
    expect(mainStore.getState().checkedPaths.size).toBe(0);
    expect(screen.queryByText("選択解除")).toBeNull();

    fireEvent.click(screen.getByText("ピント評価"));
    expect(progressStore.getState().focusRequested).toBe(true);
    fireEvent.click(screen.getByText("評価を中止"));
    expect(progressStore.getState().focusRequested).toBe(false);

    act(() => mainStore.setState({ paths: [] }));
    expect(screen.queryByText("全選択")).toBeNull();
    expect((screen.getByText("ピント評価") as HTMLButtonElement).disabled).toBe(true);
  });
});
