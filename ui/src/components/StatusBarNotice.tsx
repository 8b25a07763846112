// The status bar's notice of failed record writes: the screen already shows the new marks, so
// the image and the back end's message stay in view until a later write of that image succeeds.

import { useI18n } from "../i18n/useI18n";
import { fileNameOf } from "../lib/pathNames";
import { useSaveFailures } from "../stores/saveFailures";

export function SaveFailureNotice() {
  const { t } = useI18n();
  const failures = useSaveFailures((s) => s.failures);
  if (failures.length === 0) return null;
  const latest = failures[failures.length - 1];
  const others = failures.length - 1;
  const text = t("status.saveFailed", { name: fileNameOf(latest.path), error: latest.message });
  return (
    <span
      className="p-status-bar__notice"
      role="alert"
      title={failures.map((failure) => `${failure.path}: ${failure.message}`).join("\n")}
    >
      <span className="p-status-bar__notice-text">{text}</span>
      {others > 0 && <span className="p-status-bar__notice-more">{`+${others}`}</span>}
    </span>
  );
}
