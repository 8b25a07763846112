import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { initialMainState, mainStore } from "../../stores/mainStore";
import { emptyMeta } from "../../stores/meta";
import { ExifPanel } from "../exif/ExifPanel";
import { FoldersPanel } from "../explorer/FolderTree";
import { FilterBar } from "../filter/FilterBar";
import { KeyBindingEditor } from "../keys/KeyBindingEditor";
import { keyBindingStore } from "../keys/keyBindings";
import { MetadataPanel } from "./MetadataPanel";
import { PopupMenuHost } from "./popupMenu";
import { openThumbnailMenu } from "./thumbnailMenu";
import { answerCommands, flush, type CommandAnswers } from "../../test/support";

let answers: CommandAnswers = {};
const PATHS = ["/p/a.jpg", "/p/b.png", "/p/c.jpg"];

beforeEach(() => {
  localStorage.clear();
  answers = {};
  answerCommands(answers, (command) => {
    throw `no answer for ${command}`;
  });
  mainStore.setState({ ...initialMainState(), languageMode: "ja" });
  mainStore.getState().setBrowse({ dir: "/p", parent: null, subdirs: [], paths: PATHS, fingerprint: "f" });
  mainStore.getState().hydrateMetaBatch(new Map(PATHS.map((p) => [p, emptyMeta()])));
});

afterEach(cleanup);

describe("EXIF panel", () => {
  it("keeps the previous table until the failure of the next image arrives", async () => {
    let fail: (reason: string) => void = () => {};
    answers.read_exif = ({ imagePath }) =>
      imagePath === "/p/a.jpg" ? [{ label: "メーカー", value: '"Canon"' }] : new Promise((_, reject) => (fail = reject));
    render(<ExifPanel />);
    await flush();
    expect(screen.getByText('"Canon"')).toBeTruthy();
    act(() => mainStore.getState().setCurrentIndex(1));
    await flush();
    expect(screen.getByText('"Canon"')).toBeTruthy();
    fail("no Exif data");
    await flush();
    expect(screen.getByText("Exif データなし")).toBeTruthy();
  });
});

describe("metadata panel and thumbnail menu", () => {
  it("rates all checked targets from a star and shows the target count", async () => {
    mainStore.getState().toggleChecked(PATHS[0]);
    mainStore.getState().toggleChecked(PATHS[2]);
    render(<MetadataPanel />);
    expect(screen.getByText(/2枚に適用/)).toBeTruthy();
    fireEvent.click(screen.getAllByRole("button", { name: "★" })[2]);
    await flush();
    const ratings = PATHS.map((p) => mainStore.getState().metaByPath.get(p)!.rating);
    expect(ratings).toEqual([3, 0, 3]);
    expect(mainStore.getState().undoStack).toHaveLength(1);
  });

  it("opens the menu with the target line and marks the targets from it", async () => {
    for (const p of PATHS) mainStore.getState().toggleChecked(p);
    render(<PopupMenuHost />);
    act(() => openThumbnailMenu(new MouseEvent("contextmenu", { clientX: 5, clientY: 5, cancelable: true }), PATHS[1]));
    expect(screen.getByText("3枚に適用")).toBeTruthy();
    fireEvent.click(screen.getByText("除外"));
    await flush();
    expect(PATHS.map((p) => mainStore.getState().metaByPath.get(p)!.selectionStatus)).toEqual(["rejected", "rejected", "rejected"]);
    expect(screen.queryByText("3枚に適用")).toBeNull();
  });
});

describe("filter bar", () => {
  it("toggles the star filter and enables Clear only while a filter is active", () => {
    render(<FilterBar />);
    const clear = screen.getByRole("button", { name: "解除" }) as HTMLButtonElement;
    expect(clear.disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "★3以上" }));
    expect(mainStore.getState().filterMinRating).toBe(3);
    expect(clear.disabled).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "★3以上" }));
    expect(mainStore.getState().filterMinRating).toBe(0);
  });
});

describe("folders panel", () => {
  it("shows unselected without a root", () => {
    render(<FoldersPanel />);
    expect(screen.getByText("未選択")).toBeTruthy();
  });
});

describe("key-binding editor", () => {
  it("takes the next key of a listening row, ignoring lone modifiers, and resets it", () => {
    keyBindingStore.getState().resetAll();
    render(<KeyBindingEditor />);
    fireEvent.click(screen.getByText("次の画像"));
    expect(screen.getByText("キーを入力してください…")).toBeTruthy();
    fireEvent.keyDown(window, { key: "Shift", code: "ShiftLeft", shiftKey: true });
    fireEvent.keyDown(window, { key: "N", code: "KeyN", shiftKey: true });
    expect(keyBindingStore.getState().bindings["navigate.next"]).toEqual({ code: "KeyN", shift: true });
    expect(screen.getByText("Shift+N")).toBeTruthy();
    expect(screen.queryByText("採用")).toBeNull();
    fireEvent.change(screen.getByPlaceholderText("アクションを検索…"), { target: { value: "zzz" } });
    expect(screen.getByText("一致するアクションが見つかりません")).toBeTruthy();
  });
});
