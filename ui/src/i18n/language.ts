// The user's language choice, the rule that turns it into a language, and the text lookup.

import { readStored, writeStored } from "../lib/storage";
import { TEXTS, type Language, type TextKey } from "./texts";

export type { Language, TextKey } from "./texts";
export type LanguageMode = "system" | "ja" | "en";

export const LANGUAGE_MODE_KEY = "orbisk:language-mode";
export const LANGUAGE_MODE_EVENT = "language-mode-changed";

export type TextParams = Readonly<Record<string, string | number | null | undefined>>;

export function isLanguageMode(value: unknown): value is LanguageMode {
  return value === "system" || value === "ja" || value === "en";
}

export function readLanguageMode(): LanguageMode {
  const stored = readStored(LANGUAGE_MODE_KEY);
  return isLanguageMode(stored) ? stored : "system";
}

export function storeLanguageMode(mode: LanguageMode): void {
  writeStored(LANGUAGE_MODE_KEY, mode);
}

/** Japanese when any preferred language of the web view is Japanese, wherever it stands in the list. */
export function detectLanguage(): Language {
  if (typeof navigator === "undefined") return "ja";
  const preferred = navigator.languages && navigator.languages.length > 0 ? navigator.languages : [navigator.language];
  return preferred.some((tag) => typeof tag === "string" && tag.toLowerCase().startsWith("ja")) ? "ja" : "en";
}

export function resolveLanguage(mode: LanguageMode): Language {
  return mode === "system" ? detectLanguage() : mode;
}

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

/**
 * The text of a key with its placeholders filled in one pass. A key that the table lacks
 * (a name composed from a vocabulary the table does not cover) gives the empty text.
 */
export function translate(language: Language, key: TextKey | (string & {}), params?: TextParams): string {
  const table = TEXTS[language] as Readonly<Record<string, string>>;
  const text = Object.prototype.hasOwnProperty.call(table, key) ? table[key] : "";
  if (!params) return text;
  return text.replace(PLACEHOLDER, (whole, name: string) => {
    const value = Object.prototype.hasOwnProperty.call(params, name) ? params[name] : undefined;
    return value === null || value === undefined ? whole : String(value);
  });
}
