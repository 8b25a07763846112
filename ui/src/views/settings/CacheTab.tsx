// The cache tab: thumbnails of RAW edits, the cache folder, the limits, and the statistics.

import { useCallback, useEffect, useState } from "react";
import {
  clearCache,
  getCacheLocation,
  getCacheStats,
  pickDirectory,
  setCacheConfig,
  setCacheLocation,
  type CacheStats,
} from "../../api/commands";
import type { TextKey } from "../../i18n/language";
import { useI18n } from "../../i18n/useI18n";
import { writeStored } from "../../lib/storage";
import { CACHE_CONFIG_KEY, DEFAULT_CACHE_LIMITS, readStoredCacheLimits, type CacheLimits } from "../../shell/cacheConfig";
import { setEditedThumbnailsEnabled, useEditedThumbnailsEnabled } from "../viewer/editedThumbnails";
import { cacheFolderIn, formatCacheSize, parseLimit } from "./settingsStorage";
import { errorText } from "../../lib/errorText";

interface CacheLocation {
  currentDirectory: string;
  defaultDirectory: string;
  pendingDirectory: string | null;
}

/** A location chosen but not applied: what to send, and what the user is shown. */
interface SelectedLocation {
  directory: string | null;
  display: string;
}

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

const text = (value: unknown) => (typeof value === "string" ? value : "");

function asLocation(reply: Record<string, unknown>): CacheLocation {
  const pending = reply.pendingDirectory;
  return {
    currentDirectory: text(reply.currentDirectory),
    defaultDirectory: text(reply.defaultDirectory),
    pendingDirectory: typeof pending === "string" && pending !== "" ? pending : null,
  };
}

export function CacheTab() {
  const { t } = useI18n();
  const rawThumbnails = useEditedThumbnailsEnabled();
  const [limits, setLimits] = useState<CacheLimits>(() => readStoredCacheLimits() ?? DEFAULT_CACHE_LIMITS);
  const [edited, setEdited] = useState(false);
  const [stats, setStats] = useState<CacheStats | null>(null);
  const [location, setLocation] = useState<CacheLocation | null>(null);
  const [selected, setSelected] = useState<SelectedLocation | null>(null);
  const [applying, setApplying] = useState(false);
  const [clearing, setClearing] = useState(false);
  const [choosing, setChoosing] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const loadStats = useCallback(async () => {
    try {
      setStats(await getCacheStats());
    } catch {
      // the statistics line simply stays hidden
    }
  }, []);

  useEffect(() => {
    void loadStats();
    getCacheLocation()
      .then((reply) => setLocation(asLocation(reply)))
      .catch((e: unknown) => setError(errorText(e)));
  }, [loadStats]);

  const busy = applying || clearing || choosing;
  const locationLocked = location === null || busy;

  const changeRawThumbnails = (on: boolean) => {
    try {
      setEditedThumbnailsEnabled(on);
    } catch (e) {
      setError(errorText(e));
    }
  };

  const chooseFolder = async () => {
    setChoosing(true);
    setError(null);
    try {
      const folder = await pickDirectory();
      if (folder !== null) setSelected({ directory: folder, display: cacheFolderIn(folder) });
    } catch (e) {
      setError(errorText(e));
    } finally {
      setChoosing(false);
    }
  };

  const apply = async () => {
    setApplying(true);
    setError(null);
    try {
      if (selected) {
        setLocation(asLocation(await setCacheLocation(selected.directory)));
        setSelected(null);
      }
      await setCacheConfig(limits.maxSizeMb, limits.maxAgeDays);
      writeStored(CACHE_CONFIG_KEY, JSON.stringify(limits));
      setEdited(false);
      await loadStats();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setApplying(false);
    }
  };

  const clear = async () => {
    setClearing(true);
    setError(null);
    try {
      await clearCache();
      await loadStats();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setClearing(false);
    }
  };

  const editLimit = (key: keyof CacheLimits, value: string) => {
    setLimits((current) => ({ ...current, [key]: parseLimit(value) }));
    setEdited(true);
  };

  const statusTarget = selected?.display ?? location?.pendingDirectory ?? null;

  return (
    <div className="p-settings__section">
      <label className="p-settings__check">
        <input
          type="checkbox"
          checked={rawThumbnails}
          aria-describedby="settings-raw-thumbnails-hint"
          onChange={(event) => changeRawThumbnails(event.target.checked)}
        />
        {t("settings.cache.rawThumbnails")}
      </label>
      <p id="settings-raw-thumbnails-hint" className="p-settings__hint">
        {t("settings.cache.rawThumbnailsHint")}
      </p>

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
          <button type="button" className="c-button" disabled={locationLocked} onClick={() => void chooseFolder()}>
            {t("settings.cache.chooseDirectory")}
          </button>
          <button
            type="button"
            className="c-button"
            disabled={locationLocked}
            onClick={() => location && setSelected({ directory: null, display: location.defaultDirectory })}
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
              disabled={applying}
              onChange={(event) => editLimit(field.key, event.target.value)}
            />
            <span>{t(field.unit)}</span>
          </div>
          <p className="p-settings__hint">{t(field.hint)}</p>
        </div>
      ))}

      <div className="p-settings__actions">
        <button
          type="button"
          className="c-button c-button--primary"
          disabled={(!edited && selected === null) || busy}
          onClick={() => void apply()}
        >
          {t(applying ? "settings.cache.applying" : "settings.cache.apply")}
        </button>
      </div>

      {error !== null && (
        <p className="p-settings__error" role="alert">
          {error}
        </p>
      )}

      {stats !== null && (
        <div className="p-settings__stats">
          <span>
            {t("settings.cache.current")}: <strong>{formatCacheSize(stats.sizeBytes)}</strong>
            {` / ${stats.fileCount} ${t("settings.cache.files")}`}
          </span>
          <button
            type="button"
            className="c-button c-button--danger"
            disabled={clearing || applying || stats.fileCount === 0}
            onClick={() => void clear()}
          >
            {t(clearing ? "settings.cache.clearing" : "settings.cache.clear")}
          </button>
        </div>
      )}
    </div>
  );
}
