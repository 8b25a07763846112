// The checked images, crop mode, the images' natural sizes, the panes and the language mode.

import { EMPTY_SET, setsEqual, toggled, type MainActions, type StoreTools } from "./state";

type SelectionActions = Pick<
  MainActions,
  "toggleChecked" | "checkRange" | "replaceCheckedRange" | "selectAll" | "clearChecked" |
  "setCropMode" | "setCropAspectKey" | "setImageNaturalSize" | "togglePane" | "setLanguageMode"
>;

export function selectionActions({ set, update }: StoreTools): SelectionActions {
  return {
    toggleChecked: (path) => update((s) => ({ checkedPaths: toggled(s.checkedPaths, path) })),
    checkRange: (paths) =>
      update((s) => {
        if (paths.every((path) => s.checkedPaths.has(path))) return null;
        return { checkedPaths: new Set([...s.checkedPaths, ...paths]) };
      }),
    replaceCheckedRange: (paths) =>
      update((s) => {
        const next = new Set(paths);
        return setsEqual(next, s.checkedPaths) ? null : { checkedPaths: next };
      }),
    selectAll: () =>
      update((s) => {
        const next = new Set(s.paths);
        return setsEqual(next, s.checkedPaths) ? null : { checkedPaths: next };
      }),
    clearChecked: () => update((s) => (s.checkedPaths.size === 0 ? null : { checkedPaths: EMPTY_SET })),
    // Crop editing turned on or off here has nothing to go back to.
    setCropMode: (cropMode) => update((s) => (s.cropMode === cropMode && s.cropBefore === null ? null : { cropMode, cropBefore: null })),
    setCropAspectKey: (cropAspectKey) => set({ cropAspectKey }),
    setImageNaturalSize: (path, size) =>
      update((s) => {
        const known = s.imageNaturalSizeByPath.get(path);
        if (known && known.w === size.w && known.h === size.h) return null;
        return { imageNaturalSizeByPath: new Map(s.imageNaturalSizeByPath).set(path, size) };
      }),
    togglePane: (name) => update((s) => ({ collapsed: { ...s.collapsed, [name]: !s.collapsed[name] } })),
    setLanguageMode: (languageMode) => update((s) => (s.languageMode === languageMode ? null : { languageMode })),
  };
}
