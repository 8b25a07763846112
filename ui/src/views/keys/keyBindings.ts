// The key-binding model: 28 named actions with their default keys, the user's overrides in
// local storage, matching a key event, the key names shown, and conflicts between actions.

import { useStore } from "zustand";
import { createStore } from "zustand/vanilla";
import { isPlainObject, readStored, readStoredJson, writeStored } from "../../lib/storage";
import type { SelectionStatus } from "../../stores/meta";

export interface KeyBinding {
  code: string;
  ctrl?: boolean;
  shift?: boolean;
  alt?: boolean;
  meta?: boolean;
}

export type KeyCategory = "navigate" | "rating" | "label" | "selection" | "exposure" | "rotation" | "view";

export interface KeyAction {
  id: string;
  category: KeyCategory;
  defaultCode: string;
}

const action = (id: string, category: KeyCategory, defaultCode: string): KeyAction => ({ id, category, defaultCode });

export const KEY_ACTIONS: readonly KeyAction[] = [
  action("navigate.prev", "navigate", "ArrowLeft"),
  action("navigate.next", "navigate", "ArrowRight"),
  ...[0, 1, 2, 3, 4, 5].map((n) => action(`rating.${n}`, "rating", `Digit${n}`)),
  action("label.clear", "label", "Numpad0"),
  action("label.red", "label", "Numpad1"),
  action("label.yellow", "label", "Numpad2"),
  action("label.green", "label", "Numpad3"),
  action("label.blue", "label", "Numpad4"),
  action("label.purple", "label", "Numpad5"),
  action("selection.picked", "selection", "KeyZ"),
  action("selection.rejected", "selection", "KeyC"),
  action("selection.reset", "selection", "KeyX"),
  action("exposure.decrease.large", "exposure", "KeyQ"),
  action("exposure.decrease.small", "exposure", "KeyW"),
  action("exposure.increase.small", "exposure", "KeyE"),
  action("exposure.increase.large", "exposure", "KeyR"),
  action("rotation.decrease.large", "rotation", "KeyA"),
  action("rotation.decrease.small", "rotation", "KeyS"),
  action("rotation.increase.small", "rotation", "KeyD"),
  action("rotation.increase.large", "rotation", "KeyF"),
  action("rotation.autoHorizon", "rotation", "KeyG"),
  action("crop.toggle", "rotation", "KeyV"),
  action("view.grid", "view", ""),
];

/** The bound actions that set a selection status, with the status each sets. */
export const SELECTION_ACTIONS: readonly [string, SelectionStatus][] = [
  ["selection.picked", "picked"],
  ["selection.rejected", "rejected"],
  ["selection.reset", "none"],
];

export const KEY_BINDINGS_KEY = "orbisk:keybindings";
export const SELECTION_AUTO_ADVANCE_KEY = "quorvel:selection-auto-advance";

export type Bindings = Readonly<Record<string, KeyBinding>>;

export function defaultBindings(): Record<string, KeyBinding> {
  return Object.fromEntries(KEY_ACTIONS.map((a) => [a.id, { code: a.defaultCode }]));
}

/** The defaults overlaid action by action with the stored map; unreadable storage gives the defaults. */
export function loadBindings(): Record<string, KeyBinding> {
  const bindings = defaultBindings();
  const stored = readStoredJson(KEY_BINDINGS_KEY);
  if (!isPlainObject(stored)) return bindings;
  for (const [id, binding] of Object.entries(stored)) {
    if (isPlainObject(binding) && typeof binding.code === "string") bindings[id] = binding as unknown as KeyBinding;
  }
  return bindings;
}

export interface KeyBindingStore {
  bindings: Bindings;
  setBinding(id: string, binding: KeyBinding): void;
  resetBinding(id: string): void;
  resetAll(): void;
}

export function createKeyBindingStore() {
  return createStore<KeyBindingStore>()((set, get) => {
    const put = (bindings: Bindings) => {
      set({ bindings });
      writeStored(KEY_BINDINGS_KEY, JSON.stringify(bindings));
    };
    return {
      bindings: loadBindings(),
      setBinding: (id, binding) => put({ ...get().bindings, [id]: binding }),
      resetBinding: (id) => {
        const found = KEY_ACTIONS.find((a) => a.id === id);
        if (found) put({ ...get().bindings, [id]: { code: found.defaultCode } });
      },
      resetAll: () => put(defaultBindings()),
    };
  });
}

export const keyBindingStore = createKeyBindingStore();

export function useKeyBindingStore<T>(selector: (state: KeyBindingStore) => T): T {
  return useStore(keyBindingStore, selector);
}

export interface KeyEventLike {
  code: string;
  key?: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

export function matchesBinding(event: KeyEventLike, binding: KeyBinding | undefined): boolean {
  if (!binding || binding.code === "" || event.code !== binding.code) return false;
  return (
    event.ctrlKey === (binding.ctrl === true) &&
    event.shiftKey === (binding.shift === true) &&
    event.altKey === (binding.alt === true) &&
    event.metaKey === (binding.meta === true)
  );
}

export function isMacPlatform(): boolean {
  return typeof navigator !== "undefined" && navigator.platform.toUpperCase().includes("MAC");
}

const KEY_NAMES: Readonly<Record<string, string>> = {
  ArrowLeft: "←", ArrowRight: "→", ArrowUp: "↑", ArrowDown: "↓", Space: "Space", Enter: "Enter",
  Backspace: "⌫", Delete: "Del", Escape: "Esc", Tab: "Tab", NumpadAdd: "Num+", NumpadSubtract: "Num-",
  BracketLeft: "[", BracketRight: "]", Backslash: "\\", Semicolon: ";", Quote: "'", Comma: ",",
  Period: ".", Slash: "/", Minus: "-", Equal: "=", Backquote: "`",
};

export function keyName(code: string): string {
  if (KEY_NAMES[code]) return KEY_NAMES[code];
  let m = /^Digit([0-9])$/.exec(code);
  if (m) return m[1];
  m = /^Numpad([0-9])$/.exec(code);
  if (m) return `Num${m[1]}`;
  m = /^Key([A-Z])$/.exec(code);
  if (m) return m[1];
  return code;
}

export function formatBinding(binding: KeyBinding | undefined, mac = isMacPlatform()): string {
  if (!binding || binding.code === "") return "—";
  const flags = [binding.ctrl, binding.alt, binding.shift, binding.meta];
  const names = mac ? ["⌃", "⌥", "⇧", "⌘"] : ["Ctrl", "Alt", "Shift", "Win"];
  const held = names.filter((_, i) => flags[i] === true);
  const key = keyName(binding.code);
  return mac ? held.join("") + key : [...held, key].join("+");
}

export function isDefaultBinding(a: KeyBinding | undefined, b: KeyBinding | undefined): boolean {
  const codeA = a?.code ?? "";
  const codeB = b?.code ?? "";
  if (codeA === "" && codeB === "") return true;
  return (
    codeA === codeB &&
    (a?.ctrl === true) === (b?.ctrl === true) &&
    (a?.shift === true) === (b?.shift === true) &&
    (a?.alt === true) === (b?.alt === true) &&
    (a?.meta === true) === (b?.meta === true)
  );
}

function signature(binding: KeyBinding): string {
  const words = (["ctrl", "shift", "alt", "meta"] as const).filter((flag) => binding[flag] === true);
  return [binding.code, ...words].join("+");
}

/** Groups of two or more actions sharing one key; shown only, they block nothing. */
export function findConflicts(bindings: Bindings): string[][] {
  const groups = new Map<string, string[]>();
  for (const { id } of KEY_ACTIONS) {
    const binding = bindings[id];
    if (!binding || binding.code === "") continue;
    const key = signature(binding);
    groups.set(key, [...(groups.get(key) ?? []), id]);
  }
  return [...groups.values()].filter((ids) => ids.length > 1);
}

/** Read at every pick or reject key, so a change in the settings window applies at once. */
export function readSelectionAutoAdvance(): boolean {
  return readStored(SELECTION_AUTO_ADVANCE_KEY) === "true";
}
