// The window's own events as the host delivers them: files dropped on the window.

import { listen, type UnlistenFn } from "@platform";

export const DROP_EVENT = "drag-drop";

export interface DropPayload {
  paths?: unknown;
}

/** Calls `handler` with the dropped paths of every drop on this window. */
export function onWindowDrop(handler: (paths: string[]) => void): Promise<UnlistenFn> {
  return listen<DropPayload>(DROP_EVENT, (event) => {
    const paths = event.payload?.paths;
    if (Array.isArray(paths)) handler(paths.filter((path): path is string => typeof path === "string"));
  });
}

export const CLOSE_REQUEST_EVENT = "close-requested";

/**
 * Calls `handler` when the user asks to close this window. The host keeps the window open
 * while its page listens for this event; the page closes it itself once it is done.
 */
export function onCloseRequested(handler: () => void): Promise<UnlistenFn> {
  return listen<unknown>(CLOSE_REQUEST_EVENT, () => handler());
}
