import { isPlainObject, readStoredJson } from "../lib/storage";

export const CACHE_CONFIG_KEY = "quorvel:cache-config";

export interface CacheLimits {
  maxSizeMb: number;
  maxAgeDays: number;
}

export const DEFAULT_CACHE_LIMITS: CacheLimits = { maxSizeMb: 2048, maxAgeDays: 30 };

const isLimit = (value: unknown): value is number =>
  typeof value === "number" && Number.isSafeInteger(value) && value >= 0;

/**
 * The cache limits the user stored, or null when nothing readable is stored. A field that is
 * not a whole number of at least 0 keeps its default rather than being sent to the back end.
 */
export function readStoredCacheLimits(): CacheLimits | null {
  const stored = readStoredJson(CACHE_CONFIG_KEY);
  if (!isPlainObject(stored)) return null;
  return {
    maxSizeMb: isLimit(stored.maxSizeMb) ? stored.maxSizeMb : DEFAULT_CACHE_LIMITS.maxSizeMb,
    maxAgeDays: isLimit(stored.maxAgeDays) ? stored.maxAgeDays : DEFAULT_CACHE_LIMITS.maxAgeDays,
  };
}
