import { mockHost } from "../../platform/mock";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { initialMainState, mainStore } from "../../stores/mainStore";
import { emptyMeta } from "../../stores/meta";
import { viewStore } from "../../stores/viewStore";
import type { Marking } from "../marking/marking";
import { createShortcutHandler } from "./globalShortcuts";
import {
  createKeyBindingStore,
  defaultBindings,
  findConflicts,
  formatBinding,
  isDefaultBinding,
  KEY_ACTIONS,
  KEY_BINDINGS_KEY,
  matchesBinding,
  type Bindings,
} from "./keyBindings";

const key = (code: string, extra: Partial<KeyboardEventInit> = {}) =>
  new KeyboardEvent("keydown", { code, key: extra.key ?? code, cancelable: true, ...extra });

describe("key bindings", () => {
  beforeEach(() => localStorage.clear());

  it("has 28 actions whose defaults are unmodified keys, grid view unbound", () => {
    expect(KEY_ACTIONS).toHaveLength(28);
    const defaults = defaultBindings();
    expect(defaults["selection.picked"]).toEqual({ code: "KeyZ" });
    expect(defaults["label.clear"]).toEqual({ code: "Numpad0" });
    expect(defaults["view.grid"]).toEqual({ code: "" });
    expect(findConflicts(defaults)).toEqual([]);
  });

  it("overlays the stored map on the defaults and falls back to them when it cannot be read", () => {
    localStorage.setItem(KEY_BINDINGS_KEY, JSON.stringify({ "rating.1": { code: "KeyP", shift: true }, other: { code: "KeyQ" } }));
    const store = createKeyBindingStore();
    expect(store.getState().bindings["rating.1"]).toEqual({ code: "KeyP", shift: true });
    expect(store.getState().bindings["rating.3"]).toEqual({ code: "Digit3" });
    store.getState().resetBinding("rating.1");
    expect(JSON.parse(localStorage.getItem(KEY_BINDINGS_KEY)!)["rating.1"]).toEqual({ code: "Digit1" });
    localStorage.setItem(KEY_BINDINGS_KEY, "{bad");
    expect(createKeyBindingStore().getState().bindings).toEqual(defaultBindings());
  });

  it("matches only with exactly the bound modifiers", () => {
    expect(matchesBinding(key("Digit1"), { code: "Digit1" })).toBe(true);
    expect(matchesBinding(key("Digit1", { shiftKey: true }), { code: "Digit1" })).toBe(false);
    expect(matchesBinding(key("KeyZ", { ctrlKey: true, shiftKey: true }), { code: "KeyZ", ctrl: true, shift: true })).toBe(true);
    expect(matchesBinding(key(""), { code: "" })).toBe(false);
  });

  it("formats keys with modifiers in a fixed order", () => {
    expect(formatBinding({ code: "KeyZ", shift: true, ctrl: true, meta: true, alt: true }, false)).toBe("Ctrl+Alt+Shift+Win+Z");
    expect(formatBinding({ code: "ArrowLeft", ctrl: true, shift: true }, true)).toBe("⌃⇧←");
    expect(formatBinding({ code: "Numpad3" }, false)).toBe("Num3");
    expect(formatBinding({ code: "Backquote" }, false)).toBe("`");
    expect(formatBinding({ code: "IntlRo" }, false)).toBe("IntlRo");
    expect(formatBinding({ code: "" }, false)).toBe("—");
  });

  it("finds actions sharing a key and compares bindings with missing flags as false", () => {
    const bindings: Bindings = { ...defaultBindings(), "view.grid": { code: "KeyZ" }, "rating.2": { code: "KeyZ", ctrl: true } };
    expect(findConflicts(bindings)).toEqual([["selection.picked", "view.grid"]]);
    expect(isDefaultBinding({ code: "KeyZ", ctrl: false }, { code: "KeyZ" })).toBe(true);
    expect(isDefaultBinding({ code: "" , shift: true }, { code: "" })).toBe(true);
    expect(isDefaultBinding({ code: "KeyZ", alt: true }, { code: "KeyZ" })).toBe(false);
  });
});

describe("global shortcuts", () => {
  const marking = {
    markImages: vi.fn(async () => 1),
    markRating: vi.fn(async () => 1),
    markLabel: vi.fn(async () => 1),
    markSelectionStatus: vi.fn(async () => 1),
  } satisfies Marking;
  let bindings: Bindings;
  let autoAdvance: boolean;
  const handler = () =>
    createShortcutHandler({ marking, bindings: () => bindings, autoAdvance: () => autoAdvance, mac: false, detect: async () => 1.26 });

  beforeEach(() => {
    vi.clearAllMocks();
    bindings = defaultBindings();
    autoAdvance = false;
    mainStore.setState(initialMainState());
    mainStore.getState().setBrowse({ dir: "/p", parent: null, subdirs: [], paths: ["/p/a.jpg", "/p/b.nef", "/p/c.jpg"], fingerprint: "f" });
    viewStore.setState({ gridView: false });
  });

  it("keeps undo fixed and lets the grid binding win over a shared pick key", () => {
    const handle = handler();
    const undo = vi.spyOn(mainStore.getState(), "undo");
    expect(handle(key("KeyZ", { ctrlKey: true }))).toBe(true);
    expect(undo).toHaveBeenCalled();
    expect(handle(key("KeyZ", { shiftKey: true }))).toBe(false);
    expect(marking.markSelectionStatus).not.toHaveBeenCalled();
    bindings = { ...bindings, "view.grid": { code: "KeyZ" } };
    handle(key("KeyZ"));
    expect(viewStore.getState().gridView).toBe(true);
    expect(marking.markSelectionStatus).not.toHaveBeenCalled();
  });

  it("ignores keys typed into a text field", () => {
    const input = document.createElement("input");
    document.body.append(input);
    const event = key("Digit3");
    Object.defineProperty(event, "target", { value: input });
    expect(handler()(event)).toBe(false);
    expect(marking.markRating).not.toHaveBeenCalled();
  });

  it("steps exposure within ±5 EV, on the Nikon settings for a NEF", () => {
    const s = mainStore.getState();
    s.hydrateMeta("/p/a.jpg", { ...emptyMeta(), develop: { ...emptyMeta().develop, exposure: 4.95 } });
    const handle = handler();
    handle(key("KeyR"));
    expect(mainStore.getState().metaByPath.get("/p/a.jpg")!.develop.exposure).toBe(5);
    mainStore.getState().setCurrentIndex(1);
    handle(key("KeyR"));
    expect(mainStore.getState().metaByPath.get("/p/b.nef")!.develop.nikon).toEqual({
      exposure: 0.1, whiteBalance: 1, pictureControl: 1, noiseReduction: 1, activeDLighting: 1,
    });
  });

  it("steps rotation within ±45° and rounds to a tenth", () => {
    const s = mainStore.getState();
    s.hydrateMeta("/p/a.jpg", { ...emptyMeta(), transform: { ...emptyMeta().transform, rotation: -44.5 } });
    handler()(key("KeyA"));
    expect(mainStore.getState().metaByPath.get("/p/a.jpg")!.transform.rotation).toBe(-45);
  });

  it("advances after a pick only when one image was marked and the setting is on", async () => {
    autoAdvance = true;
    const handle = handler();
    handle(key("KeyZ"));
    await vi.waitFor(() => expect(mainStore.getState().currentIndex).toBe(1));
    marking.markSelectionStatus.mockResolvedValueOnce(3);
    handle(key("KeyZ"));
    await Promise.resolve();
    await Promise.resolve();
    expect(mainStore.getState().currentIndex).toBe(1);
  });

  it("acts on the photo the filter shows, and on none when it shows nothing", () => {
    const s = mainStore.getState();
    s.hydrateMetaBatch(new Map(["/p/a.jpg", "/p/b.nef", "/p/c.jpg"].map((p, i) => [p, { ...emptyMeta(), rating: i }])));
    s.setFilterMinRating(1);
    const handle = handler();
    expect(handle(key("Digit5"))).toBe(true);
    expect(marking.markRating).toHaveBeenLastCalledWith("/p/b.nef", 5);
    mainStore.getState().setFilterMinRating(4);
    expect(handle(key("Digit5"))).toBe(false);
    expect(handle(key("KeyR"))).toBe(false);
    expect(marking.markRating).toHaveBeenCalledTimes(1);
    expect(mainStore.getState().metaByPath.get("/p/a.jpg")!.develop.exposure).toBe(0);
  });

  it("cancels the crop being drawn with Escape and keeps it with Enter", () => {
    const s = mainStore.getState();
    s.toggleChecked("/p/c.jpg");
    const handle = handler();
    const drawn = { x: 0.1, y: 0.1, width: 0.5, height: 0.5 };
    const crop = () => mainStore.getState().metaByPath.get("/p/a.jpg")?.transform.crop ?? null;
    handle(key("KeyV"));
    mainStore.getState().setCrop("/p/a.jpg", drawn);
    handle(key("Escape", { key: "Escape" }));
    expect([mainStore.getState().cropMode, crop(), mainStore.getState().checkedPaths.size]).toEqual([false, null, 1]);
    handle(key("KeyV"));
    mainStore.getState().setCrop("/p/a.jpg", drawn);
    handle(key("Enter", { key: "Enter" }));
    expect([mainStore.getState().cropMode, crop()]).toEqual([false, drawn]);
    handle(key("Escape", { key: "Escape" }));
    expect(mainStore.getState().checkedPaths.size).toBe(0);
  });

  it("runs one horizon detection at a time", async () => {
    mockHost.onInvoke((command) => (command === "begin_update_job" ? 7 : null));
    const handle = handler();
    handle(key("KeyG"));
    handle(key("KeyG"));
    await vi.waitFor(() => expect(mainStore.getState().metaByPath.get("/p/a.jpg")?.transform.rotation).toBe(1.3));
    expect(mainStore.getState().undoStack).toHaveLength(1);
  });
});
