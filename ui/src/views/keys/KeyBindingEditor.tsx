// The key-binding editor of the settings window's keyboard tab: search, groups by category,
// a listening row that takes the next key, per-row and global reset, conflict dots.

import { useEffect, useMemo, useRef, useState } from "react";
import { usePopupKeys } from "../../components/useModalKeys";
import { useI18n } from "../../i18n/useI18n";
import {
  defaultBindings,
  findConflicts,
  formatBinding,
  isDefaultBinding,
  KEY_ACTIONS,
  keyBindingStore,
  useKeyBindingStore,
  type KeyCategory,
} from "./keyBindings";
import "./keys.css";

const GROUPS: readonly KeyCategory[] = ["navigate", "rating", "label", "exposure", "rotation", "view"];
const MODIFIER_KEYS = new Set(["Control", "Shift", "Alt", "Meta"]);

export function KeyBindingEditor() {
  const { t } = useI18n();
  const bindings = useKeyBindingStore((s) => s.bindings);
  const [query, setQuery] = useState("");
  const [listening, setListening] = useState<string | null>(null);
  const search = useRef<HTMLInputElement>(null);
  const defaults = useMemo(defaultBindings, []);
  const conflicted = useMemo(() => new Set(findConflicts(bindings).flat()), [bindings]);

  useEffect(() => search.current?.focus(), []);

  // While a row listens, every key press is caught before anything else sees it.
  usePopupKeys(
    listening !== null,
    () => setListening(null),
    (event) => {
      if (listening === null || MODIFIER_KEYS.has(event.key)) return;
      const binding = { code: event.code } as Record<string, unknown>;
      if (event.ctrlKey) binding.ctrl = true;
      if (event.shiftKey) binding.shift = true;
      if (event.altKey) binding.alt = true;
      if (event.metaKey) binding.meta = true;
      keyBindingStore.getState().setBinding(listening, binding as { code: string });
      setListening(null);
    },
  );

  const q = query.trim().toLowerCase();
  const groups = GROUPS.map((category) => {
    const heading = t(`kb.category.${category}`);
    const actions = KEY_ACTIONS.filter((a) => a.category === category).filter((a) => {
      if (q === "") return true;
      return [t(`kb.action.${a.id}`), heading, formatBinding(bindings[a.id])].some((text) => text.toLowerCase().includes(q));
    });
    return { category, heading, actions };
  }).filter((group) => group.actions.length > 0);

  const toggle = (id: string) => setListening((current) => (current === id ? null : id));

  return (
    <div className="p-key-editor">
      <input
        ref={search}
        type="text"
        className="c-text-field"
        placeholder={t("kb.search")}
        value={query}
        onChange={(event) => {
          setQuery(event.target.value);
          setListening(null);
        }}
      />
      <div className="p-key-editor__head">
        <span>アクション</span>
        <span>キー</span>
      </div>
      {groups.length === 0 && <p className="p-key-editor__empty">一致するアクションが見つかりません</p>}
      {groups.map((group) => (
        <section key={group.category} className="p-key-editor__group">
          <h4 className="p-key-editor__heading">{group.heading}</h4>
          {group.actions.map((a) => {
            const isListening = listening === a.id;
            return (
              <div
                key={a.id}
                role="button"
                tabIndex={0}
                className={`p-key-editor__row${isListening ? " is-listening" : ""}`}
                onClick={() => toggle(a.id)}
                onKeyDown={(event) => {
                  if (event.key !== "Enter" && event.key !== " ") return;
                  event.preventDefault();
                  toggle(a.id);
                }}
              >
                <span className="p-key-editor__dot">
                  {conflicted.has(a.id) && <span className="p-key-editor__conflict" title={t("kb.conflict")} />}
                </span>
                <span className="p-key-editor__label">{t(`kb.action.${a.id}`)}</span>
                <kbd className="p-key-editor__key">{isListening ? t("kb.listening") : formatBinding(bindings[a.id])}</kbd>
                <button
                  type="button"
                  className="p-key-editor__reset"
                  title={t("kb.resetBinding")}
                  disabled={isDefaultBinding(bindings[a.id], defaults[a.id])}
                  onClick={(event) => {
                    event.stopPropagation();
                    keyBindingStore.getState().resetBinding(a.id);
                    if (isListening) setListening(null);
                  }}
                >
                  ↺
                </button>
              </div>
            );
          })}
        </section>
      ))}
      <div className="p-key-editor__footer">
        <span>{listening !== null ? t("kb.pressEscape") : "行をクリックしてキーを割り当て"}</span>
        <button
          type="button"
          className="c-button"
          onClick={() => {
            setListening(null);
            keyBindingStore.getState().resetAll();
          }}
        >
          {t("kb.resetAll")}
        </button>
      </div>
    </div>
  );
}
