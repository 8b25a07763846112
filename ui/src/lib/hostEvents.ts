import { listen } from "@platform";

/**
 * Follows a host event until the returned function is called; an event that arrives after
 * that, or while the subscription is still being set up and already given up, is ignored.
 */
export function followHostEvent<T>(event: string, handler: (payload: T) => void): () => void {
  let active = true;
  let unlisten: (() => void) | null = null;
  listen<T>(event, (e) => {
    if (active) handler(e.payload);
  })
    .then((stop) => {
      if (active) unlisten = stop;
      else stop();
    })
    .catch((error: unknown) => console.error(`${event} listener failed`, error));
  return () => {
    active = false;
    unlisten?.();
  };
}
