// The controls of the top bar's second row that act on the listing: the selection shortcuts
// and the focus evaluation button.

import { useI18n } from "../../i18n/useI18n";
import { mainStore } from "../../stores/mainStore";
import { progressStore, useProgressStore } from "../../stores/progressStore";
import type { TopBarRules } from "./topBarRules";

export function SelectionZone({ rules }: { rules: TopBarRules }) {
  const { t } = useI18n();
  const store = () => mainStore.getState();
  return (
    <div className="p-top-bar__zone">
      <button type="button" className="p-top-bar__button p-top-bar__button--ghost" disabled={!rules.canSelectAll} onClick={() => store().selectAll()}>
        {t("top.selectAll")}
      </button>
      {rules.checkedCount > 0 && <span className="c-badge p-top-bar__badge">{rules.checkedCount}</span>}
      {rules.showClearSelection && (
        <button type="button" className="p-top-bar__button p-top-bar__button--ghost" onClick={() => store().clearChecked()}>
          {t("top.clearSelection")}
        </button>
      )}
    </div>
  );
}

export function FocusButton({ canEvaluate }: { canEvaluate: boolean }) {
  const { t } = useI18n();
  const focusRequested = useProgressStore((s) => s.focusRequested);
  return (
    <button
      type="button"
      className="p-top-bar__button p-top-bar__button--secondary"
      title={focusRequested ? t("top.stopFocus") : t("top.evaluateFocus")}
      disabled={!canEvaluate}
      onClick={() => {
        const progress = progressStore.getState();
        if (focusRequested) progress.stopFocusEvaluation();
        else progress.startFocusEvaluation();
      }}
    >
      {focusRequested ? t("top.stopFocus") : t("top.evaluateFocus")}
    </button>
  );
}
