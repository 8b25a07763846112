// The similar-photo grouping controls of the top bar: the grouping message, the grouping
// button joined with the mode select, and the grouping conditions menu (ConditionsMenu).

import { useMemo, useRef, useState } from "react";
import { useStore } from "zustand";
import * as commands from "../../api/commands";
import { useI18n } from "../../i18n/useI18n";
import { ask } from "../../platform";
import { mainStore, useMainStore } from "../../stores/mainStore";
import { progressStore, useProgressStore } from "../../stores/progressStore";
import { browseTo } from "../browser/browseController";
import { ConditionsMenu } from "./ConditionsMenu";
import { createGroupingRun, INITIAL_CONDITIONS, type GroupingConditions } from "./groupingRun";
import { loadSimilaritySettings, MODE_LABELS, SIMILARITY_MODES, type SimilarityMode } from "./similaritySettings";
import "../topbar/topbar.css";

export function GroupingControls({ contactSheet = false }: { contactSheet?: boolean }) {
  const { t } = useI18n();
  const tRef = useRef(t);
  tRef.current = t;
  const run = useMemo(
    () =>
      createGroupingRun({
        main: mainStore,
        progress: progressStore,
        loadSettings: loadSimilaritySettings,
        beginUpdateJob: commands.beginUpdateJob,
        endUpdateJob: commands.endUpdateJob,
        getAiModelStatus: commands.getAiModelStatus,
        downloadAiModel: commands.downloadAiModel,
        cancelAiModelDownload: commands.cancelAiModelDownload,
        beginSimilarGrouping: commands.beginSimilarGrouping,
        cancelSimilarGrouping: commands.cancelSimilarGrouping,
        groupSimilarImages: commands.groupSimilarImages,
        saveSimilarGroups: commands.saveSimilarGroups,
        confirmModelDownload: (size) => ask(tRef.current("similar.model.confirm", { size }), { kind: "info" }),
        // The contact sheet leaves the new listing to the main window, which lists the folder
        // again when the empty groups reach it.
        browseAgain: contactSheet ? undefined : (dir) => browseTo(dir),
      }),
    [contactSheet],
  );
  const { message, error, cancelling } = useStore(run.state);
  const [mode, setMode] = useState<SimilarityMode>("standard");
  const [conditions, setConditions] = useState<GroupingConditions>(INITIAL_CONDITIONS);

  const imageCount = useMainStore((s) => s.paths.length);
  const groupsShown = useMainStore((s) => s.similarGroupByPath.size > 0);
  const grouping = useProgressStore((s) => s.grouping);
  const scanning = useProgressStore((s) => s.scan !== null);
  const canGroup = imageCount >= 2 && !scanning;

  let button: { label: string; title: string; disabled: boolean; onClick: () => void };
  if (grouping) {
    button = cancelling
      ? { label: t("top.groupCancelling"), title: t("common.cancel"), disabled: true, onClick: () => {} }
      : { label: t("common.cancel"), title: t("common.cancel"), disabled: false, onClick: () => void run.cancel() };
  } else if (groupsShown) {
    button = {
      label: t("top.clear"),
      title: t("top.groupClear"),
      disabled: !canGroup,
      onClick: () =>
        void run.clearGroups().then(() => {
          if (!run.state.getState().error) run.state.setState({ message: null, error: null });
        }),
    };
  } else {
    button = {
      label: t("top.groupSimilarShort"),
      title: t("top.groupSimilar"),
      disabled: !canGroup,
      onClick: () => void run.start(mode, conditions),
    };
  }

  const status = error ?? (message ? t(message.key, message.params) : null);
  return (
    <>
      {status !== null && (
        <span
          className="p-top-bar__text p-similarity-controls__message"
          role={error ? "alert" : "status"}
          title={status}
          // First in the top bar's right zone, ahead of the focus button drawn before this slot.
          style={{
            order: -1,
            maxWidth: 320,
            overflow: "hidden",
            textOverflow: "ellipsis",
            whiteSpace: "nowrap",
            color: error ? "#ef6c6c" : undefined,
          }}
        >
          {status}
        </span>
      )}
      <span className="p-similarity-controls__segment" style={{ display: "inline-flex" }}>
        <button
          type="button"
          className="p-top-bar__button p-top-bar__button--secondary"
          title={button.title}
          disabled={button.disabled}
          onClick={button.onClick}
        >
          {button.label}
        </button>
        <select
          aria-label={t("similar.mode")}
          title={t("similar.mode")}
          value={mode}
          disabled={grouping}
          onChange={(event) => {
            setMode(event.target.value as SimilarityMode);
            void run.changeMode();
          }}
        >
          {SIMILARITY_MODES.map((m) => (
            <option key={m} value={m}>
              {t(MODE_LABELS[m])}
            </option>
          ))}
        </select>
      </span>
      <ConditionsMenu conditions={conditions} onChange={setConditions} disabled={grouping} />
    </>
  );
}
