// The main window's focus warnings as it sends them to the other windows: the whole set when the
// folder or its listing changed or a warning went away, otherwise only the warnings that changed.

import type { MainStore } from "../stores/mainStore";
import type { SyncMessage } from "./messages";

export interface FocusWarningSender {
  sendAll(s: MainStore): void;
  sendChanges(s: MainStore): void;
}

export function createFocusWarningSender(post: (message: SyncMessage) => void): FocusWarningSender {
  let sent: { dir: string; fingerprint: string; warnings: Map<string, boolean> } | null = null;

  const sendAll = (s: MainStore) => {
    const warnings = new Map(s.focusWarningByPath);
    sent = { dir: s.currentDir!, fingerprint: s.browseFingerprint, warnings };
    post({
      type: "SET_FOCUS_WARNINGS",
      dir: s.currentDir!,
      fingerprint: s.browseFingerprint,
      warnings: Object.fromEntries(warnings),
      replace: true,
    });
  };

  const sendChanges = (s: MainStore) => {
    const last = sent;
    const missing = last && [...last.warnings.keys()].some((path) => !s.focusWarningByPath.has(path));
    if (!last || last.dir !== s.currentDir || last.fingerprint !== s.browseFingerprint || missing) {
      sendAll(s);
      return;
    }
    const changes: Record<string, boolean> = {};
    let any = false;
    for (const [path, value] of s.focusWarningByPath) {
      if (last.warnings.get(path) !== value) {
        changes[path] = value;
        any = true;
      }
    }
    if (!any) return;
    sent = { ...last, warnings: new Map(s.focusWarningByPath) };
    post({ type: "SET_FOCUS_WARNINGS", dir: last.dir, fingerprint: last.fingerprint, warnings: changes, replace: false });
  };

  return { sendAll, sendChanges };
}
