// The main window's key handler: fixed undo, redo and crop keys, then the bound actions in
// a fixed order (the first matching action wins when two share a key).

import { useEffect } from "react";
import { detectHorizon, withUpdateJob } from "../../api/commands";
import { mainStore, shownPath } from "../../stores/mainStore";
import { defaultNikonDevelop, isNikonRaw } from "../../stores/meta";
import { viewStore } from "../../stores/viewStore";
import { toggleCropEditing } from "../transform/cropEditing";
import { marking as windowMarking, type Marking } from "../marking/marking";
import { isMacPlatform, keyBindingStore, matchesBinding, readSelectionAutoAdvance, SELECTION_ACTIONS, type Bindings } from "./keyBindings";

const EXPOSURE_STEPS: readonly [string, number][] = [
  ["exposure.decrease.large", -0.1],
  ["exposure.decrease.small", -0.01],
  ["exposure.increase.small", 0.01],
  ["exposure.increase.large", 0.1],
];
const ROTATION_STEPS: readonly [string, number][] = [
  ["rotation.decrease.large", -1],
  ["rotation.decrease.small", -0.1],
  ["rotation.increase.small", 0.1],
  ["rotation.increase.large", 1],
];
const LABELS: readonly [string, string | null][] = [
  ["label.clear", null],
  ["label.red", "red"],
  ["label.yellow", "yellow"],
  ["label.green", "green"],
  ["label.blue", "blue"],
  ["label.purple", "purple"],
];

const round = (value: number, digits: number) => Math.round(value * 10 ** digits) / 10 ** digits;
const clamp = (value: number, min: number, max: number) => Math.min(max, Math.max(min, value));

export function steppedExposure(old: number, step: number): number {
  return round(clamp(old + step, -5, 5), 2);
}
export function steppedRotation(old: number, step: number): number {
  return round(clamp(old + step, -45, 45), 1);
}

export interface ShortcutDeps {
  marking?: Marking;
  bindings?: () => Bindings;
  autoAdvance?: () => boolean;
  detect?: (path: string) => Promise<number | null>;
  mac?: boolean;
}

function isTextField(target: EventTarget | null): boolean {
  const tag = (target as HTMLElement | null)?.tagName;
  return tag === "INPUT" || tag === "TEXTAREA";
}

/** The handler of one keydown; answers true when it handled the key. */
export function createShortcutHandler(deps: ShortcutDeps = {}) {
  const marking = deps.marking ?? windowMarking;
  const bindings = deps.bindings ?? (() => keyBindingStore.getState().bindings);
  const autoAdvance = deps.autoAdvance ?? readSelectionAutoAdvance;
  const detect = deps.detect ?? detectHorizon;
  let detecting = false;

  const startDetection = (path: string) => {
    if (detecting) return;
    detecting = true;
    void withUpdateJob(async () => {
      const angle = await detect(path);
      if (typeof angle === "number") mainStore.getState().setTransform(path, { rotation: Math.round(angle * 10) / 10 });
    })
      .catch((error: unknown) => console.error("detect_horizon failed", error))
      .finally(() => (detecting = false));
  };

  return (event: KeyboardEvent): boolean => {
    const mac = deps.mac ?? isMacPlatform();
    const s = mainStore.getState();
    const b = bindings();
    const handled = () => {
      event.preventDefault();
      return true;
    };
    const bound = (id: string) => matchesBinding(event, b[id]);
    // Key presses aimed at a text field belong to the field, undo included.
    if (isTextField(event.target)) return false;

    const mod = mac ? event.metaKey : event.ctrlKey;
    if (mod && !event.shiftKey && event.code === "KeyZ") return (s.undo(), handled());
    if ((mod && event.shiftKey && event.code === "KeyZ") || (event.ctrlKey && event.code === "KeyY")) return (s.redo(), handled());
    if (event.key === "Enter" && s.cropMode) return (s.setCropMode(false), handled());

    // Escape cancels the crop being drawn; without one it clears the checked images.
    if (event.key === "Escape") return (s.cropMode ? s.cancelCrop() : s.clearChecked(), handled());
    if (bound("view.grid")) return (viewStore.getState().toggleGridView(), handled());
    if (bound("navigate.prev")) return (s.step(-1), handled());
    if (bound("navigate.next")) return (s.step(1), handled());
    const plain = !event.ctrlKey && !event.shiftKey && !event.altKey && !event.metaKey;
    const onSelect = (event.target as HTMLElement | null)?.tagName === "SELECT";
    if (plain && !onSelect && event.key === "ArrowUp") return (s.step(-1), handled());
    if (plain && !onSelect && event.key === "ArrowDown") return (s.step(1), handled());

    // The keys act on the photo the filter shows, and on nothing when it shows none.
    const path = shownPath(s);
    if (path === null) return false;

    for (const [id, status] of SELECTION_ACTIONS) {
      if (!bound(id)) continue;
      void marking.markSelectionStatus(path, status).then((count) => {
        // A photo that the mark took out of the filter has already given way to the next one.
        if (count === 1 && autoAdvance() && shownPath(mainStore.getState()) === path) mainStore.getState().step(1);
      });
      return handled();
    }
    for (const [id, step] of EXPOSURE_STEPS) {
      if (!bound(id)) continue;
      const develop = s.metaByPath.get(path)?.develop;
      if (isNikonRaw(path)) {
        const nikon = develop?.nikon ?? defaultNikonDevelop();
        s.setDevelop(path, { nikon: { ...nikon, exposure: steppedExposure(nikon.exposure, step) } });
      } else {
        s.setDevelop(path, { exposure: steppedExposure(develop?.exposure ?? 0, step) });
      }
      return handled();
    }
    for (const [id, step] of ROTATION_STEPS) {
      if (!bound(id)) continue;
      const rotation = s.metaByPath.get(path)?.transform.rotation ?? 0;
      s.setTransform(path, { rotation: steppedRotation(rotation, step) });
      return handled();
    }
    if (bound("crop.toggle")) {
      toggleCropEditing(path);
      return handled();
    }
    if (bound("rotation.autoHorizon")) {
      startDetection(path);
      return handled();
    }
    for (let n = 0; n <= 5; n++) {
      if (bound(`rating.${n}`)) {
        void marking.markRating(path, n);
        return handled();
      }
    }
    for (const [id, label] of LABELS) {
      if (!bound(id)) continue;
      void marking.markLabel(path, label);
      return handled();
    }
    return false;
  };
}

/** Installed on the main window's keydown while the main view is shown. */
export function useGlobalShortcuts(): void {
  useEffect(() => {
    const handle = createShortcutHandler();
    const onKey = (event: KeyboardEvent) => void handle(event);
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
}
