// The fields of the cache tab: the cache folder, the two limits and the statistics line.

import type { CacheStats } from "../../api/commands";
import type { TextKey } from "../../i18n/language";
import { useI18n } from "../../i18n/useI18n";
import type { CacheLimits } from "../../shell/cacheConfig";
import type { CacheLocation, SelectedLocation } from "./cacheLocation";
import { formatCacheSize } from "./settingsStorage";

// The field's bounds only guide its own controls; typed values are not held to them.
const LIMIT_FIELDS: readonly { key: keyof CacheLimits; id: string; label: TextKey; unit: TextKey; hint: TextKey; max: number; step: number }[] = [
  {
    key: "maxSizeMb",
    id: "settings-cache-max-size",
    label: "settings.cache.maxSize",
    unit: "settings.cache.maxSizeUnit",
    hint: "settings.cache.maxSizeHint",
    max: 102400,
    step: 128,
  },
  {
    key: "maxAgeDays",
    id: "settings-cache-max-age",
    label: "settings.cache.maxAge",
    unit: "settings.cache.maxAgeUnit",
    hint: "settings.cache.maxAgeHint",
    max: 3650,
    step: 1,
  },
];

export interface CacheLocationFieldProps {
  location: CacheLocation | null;
  selected: SelectedLocation | null;
  locked: boolean;
  onChoose: () => void;
  onSelect: (selected: SelectedLocation) => void;
}

export function CacheLocationField({ location, selected, locked, onChoose, onSelect }: CacheLocationFieldProps) {
  const { t } = useI18n();
  const statusTarget = selected?.display ?? location?.pendingDirectory ?? null;
  return (
    <div className="p-settings__field">
      <label className="p-settings__label" htmlFor="settings-cache-location">
        {t("settings.cache.location")}
      </label>
      <div className="p-settings__row">
        <input
          id="settings-cache-location"
          className="p-settings__path"
          type="text"
          readOnly
          value={location?.currentDirectory ?? ""}
        />
        <button type="button" className="c-button" disabled={locked} onClick={onChoose}>
          {t("settings.cache.chooseDirectory")}
        </button>
        <button
          type="button"
          className="c-button"
          disabled={locked}
          onClick={() => location && onSelect({ directory: null, display: location.defaultDirectory })}
        >
          {t("settings.cache.defaultDirectory")}
        </button>
      </div>
      <p className="p-settings__hint">{t("settings.cache.locationHint")}</p>
      {statusTarget !== null && (
        <p className="p-settings__status">
          {`${t(selected ? "settings.cache.selectedDirectory" : "settings.cache.pendingDirectory")}: ${statusTarget}`}
        </p>
      )}
    </div>
  );
}

export interface CacheLimitFieldsProps {
  limits: CacheLimits;
  disabled: boolean;
  onEdit: (key: keyof CacheLimits, value: string) => void;
}

export function CacheLimitFields({ limits, disabled, onEdit }: CacheLimitFieldsProps) {
  const { t } = useI18n();
  return (
    <>
      {LIMIT_FIELDS.map((field) => (
        <div key={field.key} className="p-settings__field">
          <label className="p-settings__label" htmlFor={field.id}>
            {t(field.label)}
          </label>
          <div className="p-settings__row">
            <input
              id={field.id}
              className="p-settings__number"
              type="number"
              min={0}
              max={field.max}
              step={field.step}
              value={limits[field.key]}
              disabled={disabled}
              onChange={(event) => onEdit(field.key, event.target.value)}
            />
            <span>{t(field.unit)}</span>
          </div>
          <p className="p-settings__hint">{t(field.hint)}</p>
        </div>
      ))}
    </>
  );
}

export interface CacheStatsLineProps {
  stats: CacheStats;
  clearing: boolean;
  disabled: boolean;
  onClear: () => void;
}

export function CacheStatsLine({ stats, clearing, disabled, onClear }: CacheStatsLineProps) {
  const { t } = useI18n();
  return (
    <div className="p-settings__stats">
      <span>
        {t("settings.cache.current")}: <strong>{formatCacheSize(stats.sizeBytes)}</strong>
        {` / ${stats.fileCount} ${t("settings.cache.files")}`}
      </span>
      <button type="button" className="c-button c-button--danger" disabled={disabled || stats.fileCount === 0} onClick={onClear}>
        {t(clearing ? "settings.cache.clearing" : "settings.cache.clear")}
      </button>
    </div>
  );
}
