// The update badge of the main window's status bar and its detail: the question about a found
// update, or the banner (UpdateBanner).

import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { useModalKeys, usePopupKeys } from "../components/useModalKeys";
import { usePopoverDismiss } from "../components/usePopoverDismiss";
import { useI18n } from "../i18n/useI18n";
import { mainUpdateController, useUpdateState } from "./mainUpdates";
import { phaseText, UpdateBanner } from "./UpdateBanner";
import type { UpdateController } from "./updateController";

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
