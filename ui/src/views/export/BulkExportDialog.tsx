// Exporting the checked images one at a time inside an update job, with a progress bar, a cancel
// that stops before the next image, and a list of the failures.

import { useRef, useState } from "react";
import { beginUpdateJob, endUpdateJob, exportExtension, exportImage } from "../../api/commands";
import { ModalDialog } from "../../components/ModalDialog";
import { fileNameOf } from "../../lib/pathNames";
import { mainStore, useMainStore } from "../../stores/mainStore";
import { defaultDevelop, defaultTransform, toSidecarRecord, type SidecarRecord } from "../../stores/meta";
import { errorText } from "../../lib/errorText";
import type { BulkExportDialogProps } from "../slots";
import { ExportForm, OutputFolderRow } from "./ExportForm";
import {
  defaultExportSettings,
  formatReason,
  LONG_EDGE_PRESETS,
  metadataArgument,
  resizeArgument,
  stemOf,
} from "./exportSettings";
import { useExportSupport } from "./useExportSupport";
import "./export.css";

type Phase = "setup" | "running" | "done";
interface Failure {
  path: string;
  message: string;
}

function defaultRecord(): SidecarRecord {
  return {
    rating: 0,
    label: null,
    selectionStatus: "none",
    develop: defaultDevelop(),
    transform: { ...defaultTransform(), crop: null },
    version: 2,
  };
}

export function BulkExportDialog({ paths: checked, onClose }: BulkExportDialogProps) {
  const listed = useMainStore((s) => s.paths);
  const [images] = useState(() => checked.filter((p) => listed.includes(p)));
  const [settings, setSettings] = useState(defaultExportSettings);
  const [folder, setFolder] = useState<string | null>(null);
  const [append, setAppend] = useState(true);
  const [phase, setPhase] = useState<Phase>("setup");
  const [done, setDone] = useState(0);
  const [successes, setSuccesses] = useState<string[]>([]);
  const [failures, setFailures] = useState<Failure[]>([]);
  const cancelled = useRef(false);
  const support = useExportSupport(images);
  const formatOk = formatReason(support, settings.format, true) === null;
  const ext = exportExtension(settings.format);

  const closeClearing = () => {
    mainStore.getState().clearChecked();
    onClose();
  };

  const run = async () => {
    if (folder === null) return;
    let job: number;
    try {
      job = await beginUpdateJob();
    } catch (e) {
      setFailures([{ path: "", message: errorText(e) }]);
      return;
    }
    cancelled.current = false;
    setPhase("running");
    setDone(0);
    setSuccesses([]);
    setFailures([]);
    try {
      for (let i = 0; i < images.length; i++) {
        if (cancelled.current) break;
        const path = images[i];
        const meta = mainStore.getState().metaByPath.get(path);
        try {
          const written = await exportImage({
            imagePath: path,
            sidecar: meta ? toSidecarRecord(meta) : defaultRecord(),
            outputDir: folder,
            format: settings.format,
            quality: settings.quality,
            resize: resizeArgument(settings),
            appendIfExists: append,
            metadata: metadataArgument(settings, images),
          });
          setSuccesses((list) => [...list, written]);
        } catch (e) {
          setFailures((list) => [...list, { path, message: errorText(e) }]);
        }
        setDone(i + 1);
      }
    } finally {
      setPhase("done");
      await endUpdateJob(job).catch((e: unknown) => console.error("end_update_job failed", e));
    }
  };

  const running = phase === "running";
  const footer = (
    <>
      {phase === "setup" && (
        <button
          type="button"
          className="c-button c-button--primary"
          disabled={folder === null || images.length === 0 || !formatOk}
          onClick={() => void run()}
        >
          書き出し開始
        </button>
      )}
      {running && (
        <button type="button" className="c-button" onClick={() => (cancelled.current = true)}>
          キャンセル
        </button>
      )}
      {phase === "done" && (
        <button type="button" className="c-button c-button--primary" onClick={closeClearing}>
          閉じる
        </button>
      )}
    </>
  );
  return (
    <ModalDialog
      className="c-modal--form p-bulk-export-dialog"
      title={`一括書き出し${images.length} 件`}
      closeLabel="閉じる"
      locked={running}
      hideCloseWhileLocked
      onClose={phase === "done" ? closeClearing : onClose}
      onEscape={onClose}
      footer={footer}
    >
      {phase !== "done" && (
        <>
          <OutputFolderRow folder={folder} disabled={running} onPick={setFolder} />
          <p className="p-export-form__note">
            {`元のファイル名.${ext}（例: ${images.length > 0 ? stemOf(images[0]) : "image"}.${ext}）`}
          </p>
          <ExportForm
            settings={settings}
            onChange={setSettings}
            paths={images}
            support={support}
            bulk
            longEdgePresets={LONG_EDGE_PRESETS}
            disabled={running}
          />
          <fieldset className="p-export-form__group" disabled={running}>
            <legend>ファイル重複時</legend>
            <label className="p-export-form__choice">
              <input type="radio" name="bulk-collision" checked={append} onChange={() => setAppend(true)} />
              番号を付加して保存
            </label>
            <label className="p-export-form__choice">
              <input type="radio" name="bulk-collision" checked={!append} onChange={() => setAppend(false)} />
              上書き
            </label>
          </fieldset>
        </>
      )}
      {running && (
        <div>
          <p>{`処理中… ${done} / ${images.length}`}</p>
          <progress className="p-export-dialog__progress" value={done} max={images.length} />
        </div>
      )}
      {phase === "done" && (
        <div>
          <p>{`完了: ${successes.length} 件成功${failures.length > 0 ? `、${failures.length} 件失敗` : ""}`}</p>
          {failures.length > 0 && (
            <ul className="p-export-dialog__failures">
              {failures.map((f) => (
                <li key={f.path}>
                  {fileNameOf(f.path)}: {f.message}
                </li>
              ))}
            </ul>
          )}
        </div>
      )}
      {phase === "setup" && failures.length > 0 && <p className="p-export-dialog__error">{failures[0].message}</p>}
    </ModalDialog>
  );
}
