// The user's update preferences, stored by the settings window and read by the update flow.

import { isPlainObject, readStoredJson } from "../lib/storage";

export const UPDATE_SETTINGS_KEY = "quorvel:update-settings";

export interface UpdateSettings {
  notifications: boolean;
  autoUpdate: boolean;
}

/** Notifications stay on unless switched off explicitly; automatic updates only when switched on. */
export function readUpdateSettings(): UpdateSettings {
  const stored = readStoredJson(UPDATE_SETTINGS_KEY);
  const record = isPlainObject(stored) ? stored : {};
  return { notifications: record.notifications !== false, autoUpdate: record.autoUpdate === true };
}

/** Stores the whole preference object; false when local storage refused the write. */
export function writeUpdateSettings(settings: UpdateSettings): boolean {
  try {
    localStorage.setItem(UPDATE_SETTINGS_KEY, JSON.stringify(settings));
    return true;
  } catch {
    return false;
  }
}
