import { emit } from "@platform";
import { useEffect, useState } from "react";
import { setCacheConfig } from "../../api/commands";
import { storeLanguageMode, LANGUAGE_MODE_EVENT, type LanguageMode, type TextKey } from "../../i18n/language";
import { useI18n, useLanguageSync } from "../../i18n/useI18n";
import { DEFAULT_CACHE_LIMITS, readStoredCacheLimits } from "../../shell/cacheConfig";
import { readUpdateSettings, writeUpdateSettings, type UpdateSettings } from "../../shell/updateSettings";
import { SETTINGS_TITLE } from "../../shell/windows";
import { mainStore } from "../../stores/mainStore";
import { slots } from "../slots";
import { CacheTab } from "./CacheTab";
import { readSelectionAutoAdvance, storeSelectionAutoAdvance } from "./settingsStorage";
import "./settings.css";

export type SettingsTab = "cache" | "similarity" | "keyboard" | "language" | "updates";

const TABS: readonly { id: SettingsTab; label: TextKey }[] = [
  { id: "cache", label: "settings.tab.cache" },
  { id: "similarity", label: "settings.tab.similarity" },
  { id: "keyboard", label: "settings.tab.keyboard" },
  { id: "language", label: "settings.tab.language" },
  { id: "updates", label: "settings.tab.updates" },
];

// The similarity tab's body (modes, model controls, notes and model licences) is the similarity
// views' own; this window only hosts it.
function SimilarityTab() {
  return slots.settingsSimilarity ? <slots.settingsSimilarity /> : null;
}

function KeyboardTab({ autoAdvance, onAutoAdvance }: { autoAdvance: boolean; onAutoAdvance: (on: boolean) => void }) {
  const { t } = useI18n();
  return (
    <div className="p-settings__section">
      <label className="p-settings__check">
        <input type="checkbox" checked={autoAdvance} onChange={(event) => onAutoAdvance(event.target.checked)} />
        {t("kb.selectionAutoAdvance")}
      </label>
      {slots.settingsKeyBindings && <slots.settingsKeyBindings />}
    </div>
  );
}

const LANGUAGE_CHOICES: readonly { mode: LanguageMode; label: TextKey }[] = [
  { mode: "system", label: "settings.language.system" },
  { mode: "ja", label: "settings.language.ja" },
  { mode: "en", label: "settings.language.en" },
];

function LanguageTab() {
  const { t, languageMode } = useI18n();
  const choose = (mode: LanguageMode) => {
    storeLanguageMode(mode);
    mainStore.getState().setLanguageMode(mode);
    emit(LANGUAGE_MODE_EVENT, mode).catch((error: unknown) => console.error("language-mode-changed failed", error));
  };
  return (
    <div className="p-settings__section" role="radiogroup" aria-label={t("settings.tab.language")}>
      {LANGUAGE_CHOICES.map(({ mode, label }) => (
        <label key={mode} className="p-settings__check">
          <input type="radio" name="language" value={mode} checked={languageMode === mode} onChange={() => choose(mode)} />
          {t(label)}
        </label>
      ))}
    </div>
  );
}

function UpdatesTab() {
  const { t } = useI18n();
  const [settings, setSettings] = useState<UpdateSettings>(readUpdateSettings);
  const [saveFailed, setSaveFailed] = useState(false);
  const change = (key: keyof UpdateSettings, on: boolean) => {
    const next = { ...settings, [key]: on };
    if (writeUpdateSettings(next)) {
      setSettings(next);
      setSaveFailed(false);
    } else {
      setSaveFailed(true);
    }
  };
  return (
    <div className="p-settings__section">
      <label className="p-settings__check">
        <input type="checkbox" checked={settings.notifications} onChange={(e) => change("notifications", e.target.checked)} />
        {t("settings.updates.notifications")}
      </label>
      <label className="p-settings__check">
        <input type="checkbox" checked={settings.autoUpdate} onChange={(e) => change("autoUpdate", e.target.checked)} />
        {t("settings.updates.autoUpdate")}
      </label>
      <p className="p-settings__hint">{t("settings.updates.hint")}</p>
      {saveFailed && (
        <p className="p-settings__error" role="alert">
          {t("settings.updates.saveError")}
        </p>
      )}
    </div>
  );
}

/** The settings window: one tab shown at a time, each reloading its data when shown. */
export function SettingsView() {
  useLanguageSync();
  const { t } = useI18n();
  const [tab, setTab] = useState<SettingsTab>("cache");
  const [autoAdvance, setAutoAdvance] = useState(readSelectionAutoAdvance);

  useEffect(() => {
    const limits = readStoredCacheLimits() ?? DEFAULT_CACHE_LIMITS;
    setCacheConfig(limits.maxSizeMb, limits.maxAgeDays).catch(() => {});
  }, []);

  const changeAutoAdvance = (on: boolean) => {
    storeSelectionAutoAdvance(on);
    setAutoAdvance(on);
  };

  return (
    <div className="p-settings">
      <h1 className="u-visually-hidden">{SETTINGS_TITLE}</h1>
      <div className="p-settings__tabs" role="tablist" aria-label={t("settings.title")}>
        {TABS.map(({ id, label }) => (
          <button
            key={id}
            type="button"
            role="tab"
            aria-selected={tab === id}
            className={`p-settings__tab${tab === id ? " is-active" : ""}`}
            onClick={() => setTab(id)}
          >
            {t(label)}
          </button>
        ))}
      </div>
      <div className={`p-settings__body${tab === "keyboard" ? " p-settings__body--keyboard" : ""}`} role="tabpanel">
        {tab === "cache" && <CacheTab />}
        {tab === "similarity" && <SimilarityTab />}
        {tab === "keyboard" && <KeyboardTab autoAdvance={autoAdvance} onAutoAdvance={changeAutoAdvance} />}
        {tab === "language" && <LanguageTab />}
        {tab === "updates" && <UpdatesTab />}
      </div>
    </div>
  );
}
