import { useLanguageSync } from "../../i18n/useI18n";
import { SETTINGS_TITLE } from "../../shell/windows";

/** The settings window's root; its tabs are drawn by the settings view. */
export function SettingsView() {
  useLanguageSync();
  return (
    <div className="p-settings">
      <h1 className="u-visually-hidden">{SETTINGS_TITLE}</h1>
      {/* Settings tabs slot. */}
    </div>
  );
}
