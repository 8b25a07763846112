// The update input lock: while an update is being prepared no view may see any input.

const GUARDED_EVENTS = [
  "keydown", "keyup", "pointerdown", "pointermove", "pointerup", "pointercancel", "mousedown", "mousemove",
  "mouseup", "touchstart", "touchmove", "touchend", "beforeinput", "paste", "cut", "click", "dblclick", "input",
  "change", "drop", "dragstart", "wheel", "contextmenu",
] as const;

export const UPDATE_LOCK_EVENT = "quorvel-update-lock";

let locked = false;

export function isUpdateLocked(): boolean {
  return locked;
}

export function setUpdateLock(on: boolean): void {
  locked = on;
  document.documentElement.classList.toggle("is-update-locked", on);
  if (on) window.dispatchEvent(new Event(UPDATE_LOCK_EVENT));
}

function swallow(event: Event): void {
  if (!locked) return;
  event.preventDefault();
  event.stopImmediatePropagation();
}

/** Capturing guards on the window, installed once before anything renders. */
export function installInputLockGuards(target: Window = window): void {
  for (const type of GUARDED_EVENTS) target.addEventListener(type, swallow, { capture: true, passive: false });
}
