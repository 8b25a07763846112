// The banner inside the update badge's detail: the phase's text, the download's progress, the
// reason of a failure (with the way to update a package's copy) and the buttons of the phase.

import { openUrl } from "@platform";
import { useEffect, useState } from "react";
import { useI18n } from "../i18n/useI18n";
import { DOWNLOAD_PAGE_URL, releaseNotesUrl } from "./mainUpdates";
import { isPackagedCopyRefusal, type UpdateState } from "./updateController";

export function phaseText(t: ReturnType<typeof useI18n>["t"], state: UpdateState): string {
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
      {state.phase === "error" && isPackagedCopyRefusal(state.error) && (
        <p className="p-update-banner__message">{t("updates.packageManager")}</p>
      )}
      {state.phase === "error" && state.error && (
        <p className="p-update-banner__reason">{t("updates.reason", { reason: state.error })}</p>
      )}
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

