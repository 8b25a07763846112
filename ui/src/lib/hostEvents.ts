import { listen, type UnlistenFn } from "@platform";

/**
 * Follows what `subscribe` delivers until the returned function is called; a delivery after
 * that, or while the subscription is still being set up and already given up, is ignored, and a
 * subscription that is set up only after it was given up is ended at once.
 */
export function followSubscription<A extends unknown[]>(
  subscribe: (handler: (...args: A) => void) => Promise<UnlistenFn>,
  handler: (...args: A) => void,
  failureMessage: string,
): () => void {
  let active = true;
  let unlisten: UnlistenFn | null = null;
  subscribe((...args) => {
    if (active) handler(...args);
  })
    .then((stop) => {
      if (active) unlisten = stop;
      else stop();
    })
    .catch((error: unknown) => console.error(failureMessage, error));
  return () => {
    active = false;
    unlisten?.();
  };
}

/** Follows a host event until the returned function is called. */
export function followHostEvent<T>(event: string, handler: (payload: T) => void): () => void {
  return followSubscription<[T]>(
    (deliver) => listen<T>(event, (e) => deliver(e.payload)),
    handler,
    `${event} listener failed`,
  );
}
