import { useCallback, useEffect, useLayoutEffect, useReducer, useRef } from "react";
import { updateMenuLanguage } from "../api/commands";
import { followHostEvent } from "../lib/hostEvents";
import { mainStore, useMainStore } from "../stores/mainStore";
import {
  isLanguageMode,
  LANGUAGE_MODE_EVENT,
  readLanguageMode,
  resolveLanguage,
  storeLanguageMode,
  translate,
  type Language,
  type LanguageMode,
  type TextKey,
  type TextParams,
} from "./language";

export interface I18n {
  language: Language;
  languageMode: LanguageMode;
  t: (key: TextKey | (string & {}), params?: TextParams) => string;
}

/** Texts of the table in the window's language; "system" is resolved again at every render. */
export function useI18n(): I18n {
  const languageMode = useMainStore((s) => s.languageMode);
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  useEffect(() => {
    window.addEventListener("languagechange", rerender);
    return () => window.removeEventListener("languagechange", rerender);
  }, []);
  const language = resolveLanguage(languageMode);
  const t = useCallback((key: TextKey | (string & {}), params?: TextParams) => translate(language, key, params), [language]);
  return { language, languageMode, t };
}

/**
 * Keeps the window's language in step with the stored choice and with the choices made in
 * the settings window, and hands the language in force to the page and the native menu.
 */
export function useLanguageSync(): void {
  const { language } = useI18n();
  const applied = useRef<Language | null>(null);

  useLayoutEffect(() => {
    mainStore.getState().setLanguageMode(readLanguageMode());
  }, []);

  useEffect(
    () =>
      followHostEvent<unknown>(LANGUAGE_MODE_EVENT, (mode) => {
        if (!isLanguageMode(mode)) return;
        storeLanguageMode(mode);
        mainStore.getState().setLanguageMode(mode);
      }),
    [],
  );

  useEffect(() => {
    // Read the store here rather than the render's value, so the stored choice taken at mount
    // is what the page and the menu get first.
    const current = resolveLanguage(mainStore.getState().languageMode);
    if (applied.current === current) return;
    applied.current = current;
    document.documentElement.lang = current;
    updateMenuLanguage(current).catch(() => {});
  }, [language]);
}
