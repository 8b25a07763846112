import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { initialMainState, mainStore } from "../../stores/mainStore";
import { emptyMeta } from "../../stores/meta";
import { BackupDialog, backupSizeText } from "./BackupDialog";
import { XmpExportDialog } from "./XmpExportDialog";
import { answerCommands, button, callsOf, deferred, flush, type CommandAnswers } from "../../test/support";

let answers: CommandAnswers = {};
let closed = 0;

beforeEach(() => {
  closed = 0;
  answers = { list_backups: () => [] };
  answerCommands(answers);
  mainStore.setState({ ...initialMainState(), currentDir: "/p", languageMode: "ja" });
});

afterEach(cleanup);

describe("backup size text", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [1048575, "1024.0 KB"],
    [1048576, "1.00 MB"],
  ])("%d bytes", (bytes, text) => expect(backupSizeText(bytes)).toBe(text));
});

describe("XMP export dialog", () => {
  it("sends the store's records, or null, and the folder even when only JPEGs need none", async () => {
    mainStore.setState({ metaByPath: new Map([["/p/a.JPEG", { ...emptyMeta(), rating: 3 }]]) });
    const exported = deferred<number>();
    answers.export_xmp = () => exported.promise;
    render(<XmpExportDialog paths={["/p/a.JPEG", "/p/b.jpg"]} folder="/p" onClose={() => closed++} />);
    expect(screen.queryByText("出力先を変更")).toBeNull();

    fireEvent.click(button("XMP出力"));
    await flush();
    const [call] = callsOf("export_xmp");
    expect(call.args.outputDir).toBe("/p");
    const items = call.args.items as { imagePath: string; data: { rating: number; version: number } | null }[];
    expect(items.map((i) => i.imagePath)).toEqual(["/p/a.JPEG", "/p/b.jpg"]);
    expect(items[0].data).toMatchObject({ rating: 3, version: 2 });
    expect(items[1].data).toBeNull();

    // Busy: nothing closes the dialog.
    expect(button("出力中…").disabled).toBe(true);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(closed).toBe(0);

    exported.resolve(2);
    await flush();
    expect(screen.getByRole("status").textContent).toBe("2 件のXMPを出力しました");
    expect(button("XMP出力").disabled).toBe(true);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(closed).toBe(1);
  });

  it("asks for a folder for other formats and keeps a failure on screen", async () => {
    answers.pick_directory = () => "/out";
    answers.export_xmp = () => {
      throw "同名の出力ファイルがあります。別の出力先を選択してください: /out/a.xmp";
    };
    render(<XmpExportDialog paths={["/p/a.NEF", "/p/b.jpe"]} folder="/p" onClose={() => closed++} />);
    expect(screen.getByText("/p")).toBeTruthy();
    fireEvent.click(button("出力先を変更"));
    await flush();
    expect(screen.getByText("/out")).toBeTruthy();
    fireEvent.click(button("XMP出力"));
    await flush();
    expect(callsOf("export_xmp")[0].args.outputDir).toBe("/out");
    expect(screen.getByRole("alert").textContent).toContain("同名の出力ファイル");
    expect(button("XMP出力").disabled).toBe(false);
  });
});

const BACKUP = { path: "/p/quorvel.backup_20240102_030405", name: "quorvel.backup_20240102_030405", timestamp: "2024-01-02 03:04:05", fileCount: 3, sizeBytes: 0 };
const SAFETY = { ...BACKUP, path: "/p/quorvel.backup_20250101_000000", name: "quorvel.backup_20250101_000000", timestamp: "2025-01-01 00:00:00" };

describe("backup dialog", () => {
  it("shows an empty folder and a failed creation without losing the list", async () => {
    answers.create_backup = () => {
      throw "バックアップ対象の編集データが存在しません";
    };
    render(<BackupDialog folder="/p" onClose={() => closed++} />);
    await flush();
    expect(screen.getByText("バックアップなし")).toBeTruthy();
    fireEvent.click(button("新規バックアップ作成"));
    await flush();
    expect(screen.getByText("バックアップ対象の編集データが存在しません")).toBeTruthy();
    expect(callsOf("list_backups")).toHaveLength(1);
  });

  it("restores after the confirmation, forgets the edits in memory and lists the safety backup", async () => {
    let listed = [BACKUP];
    answers.list_backups = () => listed;
    answers.restore_backup = () => {
      listed = [SAFETY, BACKUP];
      return null;
    };
    mainStore.setState({ metaByPath: new Map([["/p/a.jpg", { ...emptyMeta(), rating: 5 }]]) });
    render(<BackupDialog folder="/p" onClose={() => closed++} />);
    await flush();
    expect(screen.getByText("3 件 · 0 B")).toBeTruthy();
    fireEvent.click(button("復元"));
    expect(screen.getByText("現在の編集内容は自動でバックアップされます。続けますか？", { exact: false })).toBeTruthy();
    fireEvent.click(button("復元する"));
    await flush();
    expect(callsOf("restore_backup")[0].args).toEqual({ folder: "/p", backupPath: BACKUP.path });
    expect(mainStore.getState().metaByPath.size).toBe(0);
    expect(screen.getAllByText(/^\d{4}-/).map((e) => e.textContent)).toEqual([SAFETY.timestamp, BACKUP.timestamp]);
    expect(screen.queryByText("復元する")).toBeNull();
  });

  it("keeps the delete confirmation open when the deletion fails", async () => {
    answers.list_backups = () => [BACKUP];
    answers.delete_backup = () => {
      throw "Permission denied (os error 13)";
    };
    render(<BackupDialog folder="/p" onClose={() => closed++} />);
    await flush();
    fireEvent.click(button("削除"));
    fireEvent.click(screen.getByText("削除", { selector: "button:not([aria-label])" }));
    await flush();
    expect(screen.getByText("Permission denied (os error 13)")).toBeTruthy();
    expect(screen.getByText("この操作は取り消せません。", { exact: false })).toBeTruthy();
  });
});
