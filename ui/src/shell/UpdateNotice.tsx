// The update badge of the main window's status bar and the banner inside its detail.

import { checkUpdate, closeUpdate, downloadUpdate, installUpdate, openUrl, relaunch } from "@platform";
import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore } from "react";
import { createPortal } from "react-dom";
import { useModalKeys, usePopupKeys } from "../components/useModalKeys";
import { usePopoverDismiss } from "../components/usePopoverDismiss";
import { useI18n } from "../i18n/useI18n";
import { followHostEvent } from "../lib/hostEvents";
import { createUpdateController, type UpdateController, type UpdateState } from "./updateController";
import { prepareForUpdate } from "./updatePreparation";
import { UPDATE_SETTINGS_KEY } from "./updateSettings";

/** The maker's web site, which hosts the release notes and the download page. */
export const MAKER_SITE = "https://orbisk.local.dev/";

export const releaseNotesUrl = (version: string) => `${MAKER_SITE}releases/v${version}/`;
export const DOWNLOAD_PAGE_URL = `${MAKER_SITE}download/`;

let controller: UpdateController | null = null;

/** The main window's one controller, made on first use with the shell's updater. */
export function mainUpdateController(): UpdateController {
  controller ??= createUpdateController({
    now: () => Date.now(),
    check: async (timeout) => {
      const found = await checkUpdate({ timeout });
      if (!found) return null;
      return {
        version: found.version,
        download: (onEvent) => downloadUpdate(found.rid, onEvent),
        install: () => installUpdate(found.rid),
        close: () => closeUpdate(found.rid),
      };
    },
    relaunch,
    prepare: () => prepareForUpdate(),
    sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  });
  return controller;
}

/** Test seam: forget the controller (a new page load). */
export function resetMainUpdateController(next: UpdateController | null = null): void {
  controller = next;
}

/**
 * Started with the main view: one automatic check at start, a manual check for every
 * `check-updates` from the native menu, and the settings that other windows change.
 */
export function useUpdateController(): void {
  useEffect(() => {
    const updates = mainUpdateController();
    void updates.checkForUpdates("auto");
    const stopMenu = followHostEvent("check-updates", () => void updates.checkForUpdates("manual"));
    const onStorage = (event: StorageEvent) => {
      if (event.key === UPDATE_SETTINGS_KEY) updates.syncSettings();
    };
    window.addEventListener("storage", onStorage);
    return () => {
      stopMenu();
      window.removeEventListener("storage", onStorage);
    };
  }, []);
}

function useUpdateState(updates: UpdateController): UpdateState {
  return useSyncExternalStore(updates.subscribe, updates.getState);
}

function phaseText(t: ReturnType<typeof useI18n>["t"], state: UpdateState): string {
  return t(`updates.${state.phase}`, { version: state.version });
}

export function UpdateBanner({ state, onUpdate, onLater }: { state: UpdateState; onUpdate: () => void; onLater: () => void }) {
  const { t } = useI18n();
  const [linkFailed, setLinkFailed] = useState(false);
  useEffect(() => setLinkFailed(false), [state.phase, state.version]);
  if (state.phase === "idle") return null;

  const openPage = () => {
    openUrl(state.version ? releaseNotesUrl(state.version) : DOWNLOAD_PAGE_URL).catch(() => setLinkFailed(true));
  };
  const known = state.total !== null && state.total !== undefined && state.total > 0;
  const later = state.phase === "available" || state.phase === "waiting" || state.phase === "error" || state.phase === "current";
  const message = phaseText(t, state) + (linkFailed ? ` ${t("updates.linkError")}` : "");
  return (
    <div className="p-update-banner">
      <p className="p-update-banner__message" role="status">
        {message}
      </p>
      {state.phase === "downloading" && (
        <progress
          className="p-update-banner__progress"
          aria-label={message}
          {...(known ? { value: state.received ?? 0, max: state.total! } : {})}
        />
      )}
      <div className="p-update-banner__actions">
        {state.version && (
          <button type="button" className="c-button c-button--quiet" onClick={openPage}>
            {t("updates.notes")}
          </button>
        )}
        {state.phase === "available" && (
          <button type="button" className="c-button c-button--primary" onClick={onUpdate}>
            {t("updates.update")}
          </button>
        )}
        {state.phase === "error" && (
          <button type="button" className="c-button c-button--quiet" onClick={openPage}>
            {t("updates.download")}
          </button>
        )}
        {later && (
          <button type="button" className="c-button c-button--quiet" onClick={onLater}>
            {t(state.phase === "current" ? "common.close" : "updates.later")}
          </button>
        )}
      </div>
    </div>
  );
}

const MODAL_MANUAL_PHASES = new Set(["checking", "current", "error"]);

interface PanelPlace {
  left: number;
  bottom: number;
}

/** The panel opens just above the badge, fixed to the window. */
function panelPlace(button: HTMLElement): PanelPlace {
  const rect = button.getBoundingClientRect();
  return { left: Math.max(8, rect.left), bottom: window.innerHeight - rect.top + 6 };
}

/**
 * The status bar's update item. Its detail opens in the page's top layer (the status bar is one
 * line high and clips what it holds): a dialog while it asks or answers a manual check, else a
 * panel just above the badge. The detail takes the focus when it opens; Escape or a press outside
 * it closes it.
 */
export function UpdateBadge({ updates = mainUpdateController() }: { updates?: UpdateController }) {
  const { t } = useI18n();
  const state = useUpdateState(updates);
  const [open, setOpen] = useState(false);
  const [place, setPlace] = useState<PanelPlace | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  const detail = useRef<HTMLDivElement>(null);
  const no = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    if (state.phase === "idle") setOpen(false);
    else if (state.manual) setOpen(true);
  }, [state]);

  const modal = open && (state.phase === "available" || (state.manual === true && MODAL_MANUAL_PHASES.has(state.phase)));
  const asking = modal && state.phase === "available";

  // Placed before it is first drawn, so that the panel never shows anywhere else.
  useLayoutEffect(() => {
    if (open && button.current) setPlace(panelPlace(button.current));
  }, [open]);

  const close = () => setOpen(false);
  // The modal dialog and the panel both give the focus back to the badge.
  useModalKeys(detail, { open: modal, onEscape: close, returnFocus: button });
  usePopupKeys(open && !modal, () => {
    close();
    button.current?.focus();
  });
  usePopoverDismiss(open, {
    inside: [button, detail],
    onClose: close,
    onResize: () => button.current && setPlace(panelPlace(button.current)),
    closeOnBlur: false,
  });

  useEffect(() => {
    if (!open || !detail.current) return;
    if (asking) no.current?.focus();
    else (detail.current.querySelector<HTMLElement>("button:enabled") ?? detail.current).focus();
  }, [open, asking, state.phase]);

  if (state.phase === "idle") return null;
  const text = phaseText(t, state);
  const update = () => void updates.downloadUpdate();
  const later = () => updates.deferUpdate();
  const content = asking ? (
    <div className="p-update-banner">
      <p className="p-update-banner__message">{t("updates.confirm", { version: state.version })}</p>
      <div className="p-update-banner__actions">
        <button
          type="button"
          className="c-button c-button--primary"
          onClick={() => {
            close();
            update();
          }}
        >
          {t("updates.yes")}
        </button>
        <button
          ref={no}
          type="button"
          className="c-button c-button--quiet"
          onClick={() => {
            close();
            later();
          }}
        >
          {t("updates.no")}
        </button>
      </div>
    </div>
  ) : (
    <UpdateBanner state={state} onUpdate={update} onLater={later} />
  );
  const detailBox = modal ? (
    <div className="c-modal-overlay">
      <div
        ref={detail}
        className="p-update-badge__detail p-update-badge__detail--modal"
        role="dialog"
        aria-modal="true"
        aria-label={asking ? t("updates.badge") : text}
        tabIndex={-1}
      >
        {content}
      </div>
    </div>
  ) : (
    <div
      ref={detail}
      className="p-update-badge__detail"
      role="region"
      aria-label={t("updates.badgeDetails")}
      tabIndex={-1}
      style={place ?? undefined}
    >
      {content}
    </div>
  );

  return (
    <div className="p-update-badge">
      <button
        ref={button}
        type="button"
        className="p-update-badge__button"
        title={text}
        aria-expanded={open}
        onClick={() => setOpen((was) => !was)}
      >
        {state.phase === "available" ? t("updates.badge") : text}
      </button>
      {open && createPortal(detailBox, document.body)}
    </div>
  );
}
