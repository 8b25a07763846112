// The similar-photo grouping controls of the top bar: the grouping message, the grouping
// button joined with the mode select, and the grouping conditions menu.

import { useEffect, useLayoutEffect, useMemo, useRef, useState, type CSSProperties } from "react";
import { useStore } from "zustand";
import * as commands from "../../api/commands";
import { useI18n } from "../../i18n/useI18n";
import { ask } from "../../platform";
import { mainStore, useMainStore } from "../../stores/mainStore";
import { progressStore, useProgressStore } from "../../stores/progressStore";
import { browseTo } from "../browser/browseController";
import {
  createGroupingRun,
  INITIAL_CONDITIONS,
  metresFromInput,
  minutesFromInput,
  secondsFromInput,
  type GroupingConditions,
} from "./groupingRun";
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

function ConditionsMenu({
  conditions,
  onChange,
  disabled,
}: {
  conditions: GroupingConditions;
  onChange: (next: GroupingConditions) => void;
  disabled: boolean;
}) {
  const { t } = useI18n();
  const [open, setOpen] = useState(false);
  const [place, setPlace] = useState<CSSProperties>({});
  const buttonRef = useRef<HTMLButtonElement>(null);
  const popoverRef = useRef<HTMLDivElement>(null);

  useLayoutEffect(() => {
    if (!open || !buttonRef.current) return;
    const rect = buttonRef.current.getBoundingClientRect();
    setPlace({ top: rect.bottom + 4, right: Math.max(8, window.innerWidth - rect.right) });
  }, [open]);

  useEffect(() => {
    if (!open) return;
    const close = () => setOpen(false);
    const onPointer = (event: MouseEvent) => {
      const target = event.target as Node;
      if (popoverRef.current?.contains(target) || buttonRef.current?.contains(target)) return;
      close();
    };
    // Escape closes the conditions and goes no further: the window's own Escape would clear the checked images.
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.stopPropagation();
      event.preventDefault();
      close();
    };
    document.addEventListener("mousedown", onPointer);
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("resize", close);
    window.addEventListener("blur", close);
    return () => {
      document.removeEventListener("mousedown", onPointer);
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("resize", close);
      window.removeEventListener("blur", close);
    };
  }, [open]);

  const set = (patch: Partial<GroupingConditions>) => onChange({ ...conditions, ...patch });
  return (
    <>
      <button
        ref={buttonRef}
        type="button"
        className={`p-top-bar__icon-button${open ? " is-pressed" : ""}`}
        aria-label={t("top.groupConditions")}
        title={t("top.groupConditions")}
        aria-haspopup="dialog"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        ⚙
      </button>
      {open && (
        <div ref={popoverRef} className="p-top-bar__popover" role="dialog" aria-label={t("top.groupConditions")} style={place}>
          <div className="p-top-bar__menu-heading">{t("top.groupConditions")}</div>
          <div className="p-top-bar__menu-item">
            <label>
              <input
                type="checkbox"
                checked={conditions.timeOn}
                disabled={disabled}
                onChange={(event) => set({ timeOn: event.target.checked })}
              />{" "}
              {t("similar.exifTime")}
            </label>
            {conditions.timeOn && (
              <span>
                <input
                  type="number"
                  min={0}
                  max={1440}
                  style={{ width: 56 }}
                  aria-label={t("similar.exifTimeUnit")}
                  value={conditions.minutes}
                  disabled={disabled}
                  onChange={(event) => set({ minutes: minutesFromInput(event.target.value) })}
                />{" "}
                {t("similar.exifTimeUnit")}{" "}
                <input
                  type="number"
                  min={0}
                  max={59}
                  style={{ width: 48 }}
                  aria-label={t("similar.exifTimeSecUnit")}
                  value={conditions.seconds}
                  disabled={disabled}
                  onChange={(event) => set({ seconds: secondsFromInput(event.target.value) })}
                />{" "}
                {t("similar.exifTimeSecUnit")}
              </span>
            )}
          </div>
          <div className="p-top-bar__menu-item">
            <label>
              <input
                type="checkbox"
                checked={conditions.locationOn}
                disabled={disabled}
                onChange={(event) => set({ locationOn: event.target.checked })}
              />{" "}
              {t("similar.exifGps")}
            </label>
            {conditions.locationOn && (
              <span>
                <input
                  type="number"
                  min={1}
                  max={50000}
                  style={{ width: 72 }}
                  aria-label={t("similar.exifGpsUnit")}
                  value={conditions.metres}
                  disabled={disabled}
                  onChange={(event) => set({ metres: metresFromInput(event.target.value) })}
                />{" "}
                {t("similar.exifGpsUnit")}
              </span>
            )}
          </div>
        </div>
      )}
    </>
  );
}
