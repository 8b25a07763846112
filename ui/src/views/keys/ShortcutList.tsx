// The right pane's list of every key-binding action with its current key.

import { useI18n } from "../../i18n/useI18n";
import { formatBinding, KEY_ACTIONS, useKeyBindingStore } from "./keyBindings";
import "./keys.css";

export function ShortcutList() {
  const { t } = useI18n();
  const bindings = useKeyBindingStore((s) => s.bindings);
  return (
    <ul className="p-shortcut-list">
      {KEY_ACTIONS.map((action) => (
        <li key={action.id} className="p-shortcut-list__row">
          <span className="p-shortcut-list__label">{t(`kb.action.${action.id}`)}</span>
          <kbd className="p-shortcut-list__key">{formatBinding(bindings[action.id])}</kbd>
        </li>
      ))}
    </ul>
  );
}
