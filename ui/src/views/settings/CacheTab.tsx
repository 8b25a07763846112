// The cache tab: thumbnails of RAW edits, the cache folder, the limits, and the statistics.

import { useCallback, useEffect, useState } from "react";
import { clearCache, getCacheLocation, getCacheStats, pickDirectory, setCacheConfig, setCacheLocation, type CacheStats } from "../../api/commands";
import { useI18n } from "../../i18n/useI18n";
import { errorText } from "../../lib/errorText";
import { runStep } from "../../lib/runStep";
import { writeStored } from "../../lib/storage";
import { CACHE_CONFIG_KEY, DEFAULT_CACHE_LIMITS, readStoredCacheLimits, type CacheLimits } from "../../shell/cacheConfig";
import { setEditedThumbnailsEnabled, useEditedThumbnailsEnabled } from "../viewer/editedThumbnails";
import { CacheLimitFields, CacheLocationField, CacheStatsLine } from "./CacheFields";
import { asLocation, type CacheLocation, type SelectedLocation } from "./cacheLocation";
import { cacheFolderIn, parseLimit } from "./settingsStorage";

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

  // Each step of the tab has its own flag; their failures share the tab's error line.
  const tabStep = (setRunning: (on: boolean) => void, step: () => Promise<void>) => runStep({ setRunning, setError }, step);

  const chooseFolder = () =>
    tabStep(setChoosing, async () => {
      const folder = await pickDirectory();
      if (folder !== null) setSelected({ directory: folder, display: cacheFolderIn(folder) });
    });

  const apply = () =>
    tabStep(setApplying, async () => {
      if (selected) {
        setLocation(asLocation(await setCacheLocation(selected.directory)));
        setSelected(null);
      }
      await setCacheConfig(limits.maxSizeMb, limits.maxAgeDays);
      writeStored(CACHE_CONFIG_KEY, JSON.stringify(limits));
      setEdited(false);
      await loadStats();
    });

  const clear = () =>
    tabStep(setClearing, async () => {
      await clearCache();
      await loadStats();
    });

  const editLimit = (key: keyof CacheLimits, value: string) => {
    setLimits((current) => ({ ...current, [key]: parseLimit(value) }));
    setEdited(true);
  };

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

      <CacheLocationField
        location={location}
        selected={selected}
        locked={locationLocked}
        onChoose={() => void chooseFolder()}
        onSelect={setSelected}
      />

      <CacheLimitFields limits={limits} disabled={applying} onEdit={editLimit} />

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
        <CacheStatsLine stats={stats} clearing={clearing} disabled={clearing || applying} onClear={() => void clear()} />
      )}
    </div>
  );
}
